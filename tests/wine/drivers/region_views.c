/*
 * Keeps a lock-guarded list of file views mapped into caller processes, one entry per process id
 * and path, where paths match regardless of ASCII letter case. RegionViewMap checks the path and
 * turns it into a native name. It hands back an existing view that is large enough; otherwise it
 * opens the caller's process, maps the file into it and appends the new view. RegionViewRelease
 * unmaps and frees matching views, and RegionViewForgetAll drops every entry but leaves its
 * mapping in place. RegionViewsInitialize must run before any of them.
 */
#include "region_views.h"

#include "driver_lock.h"
#include "driver_memory.h"

/* One mapped view: process is a kernel handle held until the view is released or forgotten, size
   is the view size ZwMapViewOfSection reported, and path holds pathSize bytes with no terminator. */
typedef struct REGION_VIEW {
    LIST_ENTRY link;
    HANDLE processId;
    HANDLE process;
    PVOID base;
    SIZE_T size;
    ULONG pathSize;
    UCHAR path[REGION_PATH_MAX];
} REGION_VIEW;

static DRIVER_LOCK g_ViewsLock;
static LIST_ENTRY g_Views;

void RegionViewsInitialize(void) {
    DriverLockInitialize(&g_ViewsLock);
    InitializeListHead(&g_Views);
}

/* Only A-Z are folded, so "C:\Reg" and "c:\reg" match, while non-ASCII bytes must be equal. */
static BOOLEAN SamePath(const REGION_VIEW* view, const UCHAR* path, ULONG pathSize) {
    ULONG i;
    if (view->pathSize != pathSize) return FALSE;
    for (i = 0; i < pathSize; ++i) {
        UCHAR a = view->path[i];
        UCHAR b = path[i];
        if (a >= 'A' && a <= 'Z') a = (UCHAR)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (UCHAR)(b - 'A' + 'a');
        if (a != b) return FALSE;
    }
    return TRUE;
}

/* "\??\X:\...": only an absolute path with a drive letter, in plain ASCII,
 * names a file the same way for the server and for this driver. */
static NTSTATUS NativePath(const UCHAR* path, ULONG pathSize, WCHAR* name, ULONG capacity, UNICODE_STRING* result) {
    static const WCHAR prefix[] = L"\\??\\";
    const ULONG prefixLength = sizeof prefix / sizeof prefix[0] - 1;
    ULONG i;
    /* Keeping pathSize below REGION_PATH_MAX lets the caller copy it into REGION_VIEW.path; the
       capacity test leaves one WCHAR for the terminator (259 + 4 < 268 in RegionViewMap). */
    if (pathSize < 3 || pathSize >= REGION_PATH_MAX || prefixLength + pathSize >= capacity) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    if (!((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) || path[1] != ':' ||
        path[2] != '\\') {
        return STATUS_OBJECT_NAME_INVALID;
    }
    for (i = 0; i < prefixLength; ++i) name[i] = prefix[i];
    for (i = 0; i < pathSize; ++i) {
        /* Each byte is widened to one WCHAR, which gives the right character only for ASCII; an
           embedded zero would cut the name short. */
        if (path[i] == 0 || path[i] >= 0x80) return STATUS_OBJECT_NAME_INVALID;
        name[prefixLength + i] = path[i];
    }
    name[prefixLength + pathSize] = 0;
    result->Buffer = name;
    result->Length = (USHORT)((prefixLength + pathSize) * sizeof(WCHAR));
    result->MaximumLength = (USHORT)(capacity * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

/* A kernel handle by process id, so that Unmap can target this process later, whichever process
   makes that call. */
static NTSTATUS OpenCaller(HANDLE processId, HANDLE* process) {
    OBJECT_ATTRIBUTES attributes;
    CLIENT_ID client;
    InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
    client.UniqueProcess = processId;
    client.UniqueThread = NULL;
    return ZwOpenProcess(process, PROCESS_ALL_ACCESS, &attributes, &client);
}

/* The file's section mapped into the process; the view keeps the section. */
static NTSTATUS MapFile(const UNICODE_STRING* name, HANDLE process, ULONGLONG size, PVOID* base, SIZE_T* viewSize) {
    OBJECT_ATTRIBUTES attributes;
    IO_STATUS_BLOCK io;
    HANDLE file = NULL;
    HANDLE section = NULL;
    NTSTATUS status;

    InitializeObjectAttributes(&attributes, (PUNICODE_STRING)name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                               NULL);
    /* FILE_OPEN requires the file to exist already; the wide sharing lets others keep the file
       open too. */
    status = ZwCreateFile(&file, GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, &attributes, &io, NULL, 0,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
                          FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, NULL, 0);
    if (!NT_SUCCESS(status)) return status;
    InitializeObjectAttributes(&attributes, NULL, OBJ_KERNEL_HANDLE, NULL, NULL);
    /* With no maximum size given, the section takes the file's size. */
    status = ZwCreateSection(&section, SECTION_ALL_ACCESS, &attributes, NULL, PAGE_READWRITE, SEC_COMMIT, file);
    ZwClose(file);
    if (!NT_SUCCESS(status)) return status;
    *base = NULL;
    *viewSize = (SIZE_T)size;
    /* viewSize goes in as the bytes wanted from offset 0 and comes back as what was mapped;
       ViewUnmap keeps the view out of child processes. */
    status = ZwMapViewOfSection(section, process, base, 0, 0, NULL, viewSize, ViewUnmap, 0, PAGE_READWRITE);
    ZwClose(section);
    if (NT_SUCCESS(status) && *viewSize < size) {
        /* The file is shorter than the server said: addresses past its end
         * would fault in the caller. */
        ZwUnmapViewOfSection(process, *base);
        status = STATUS_SECTION_TOO_BIG;
    }
    return status;
}

/* The caller must hold g_ViewsLock; the first match is returned. */
static REGION_VIEW* FindView(HANDLE processId, const UCHAR* path, ULONG pathSize) {
    PLIST_ENTRY entry;
    for (entry = g_Views.Flink; entry != &g_Views; entry = entry->Flink) {
        REGION_VIEW* view = CONTAINING_RECORD(entry, REGION_VIEW, link);
        if (view->processId == processId && SamePath(view, path, pathSize)) return view;
    }
    return NULL;
}

NTSTATUS RegionViewMap(const UCHAR* path, ULONG pathSize, ULONGLONG size, ULONG_PTR* base) {
    HANDLE processId = PsGetCurrentProcessId();
    WCHAR nameBuffer[REGION_PATH_MAX + 8];
    UNICODE_STRING name;
    REGION_VIEW* view;
    NTSTATUS status;

    *base = 0;
    /* A zero size and a size above MAXLONG are both refused before any work is done. */
    if (size == 0 || size > (ULONGLONG)MAXLONG) return STATUS_INVALID_PARAMETER;
    status = NativePath(path, pathSize, nameBuffer, sizeof nameBuffer / sizeof nameBuffer[0], &name);
    if (!NT_SUCCESS(status)) return status;

    DriverLockAcquire(&g_ViewsLock);
    view = FindView(processId, path, pathSize);
    if (view != NULL) {
        /* Reuse only when the view covers the request: an 8192-byte view serves 4096, but a
           request for 16384 gets STATUS_SECTION_TOO_BIG and *base stays 0. */
        status = view->size >= size ? STATUS_SUCCESS : STATUS_SECTION_TOO_BIG;
        if (NT_SUCCESS(status)) *base = (ULONG_PTR)view->base;
        DriverLockRelease(&g_ViewsLock);
        return status;
    }
    /* The lock is not held while the file is opened and mapped; the entry is listed only once its
       view exists. */
    DriverLockRelease(&g_ViewsLock);

    view = DriverAllocate(sizeof *view);
    if (view == NULL) return STATUS_INSUFFICIENT_RESOURCES;
    /* Zeroing leaves process NULL, so the failure path closes a handle only when OpenCaller
       actually produced one. */
    RtlZeroMemory(view, sizeof *view);
    view->processId = processId;
    view->pathSize = pathSize;
    RtlCopyMemory(view->path, path, pathSize);
    status = OpenCaller(processId, &view->process);
    if (NT_SUCCESS(status)) status = MapFile(&name, view->process, size, &view->base, &view->size);
    if (!NT_SUCCESS(status)) {
        if (view->process != NULL) ZwClose(view->process);
        DriverFree(view);
        return status;
    }
    DriverLockAcquire(&g_ViewsLock);
    InsertTailList(&g_Views, &view->link);
    DriverLockRelease(&g_ViewsLock);
    *base = (ULONG_PTR)view->base;
    return STATUS_SUCCESS;
}

/* The view must already be off the list, so no other call can find it. */
static void Unmap(REGION_VIEW* view) {
    /* A process that has gone took its views with it; the call then fails
     * and there is nothing more to do. */
    ZwUnmapViewOfSection(view->process, view->base);
    ZwClose(view->process);
    DriverFree(view);
}

void RegionViewRelease(HANDLE processId, const UCHAR* path, ULONG pathSize) {
    /* One match is removed per pass under the lock and unmapped outside it, until none is left, so
       every view of that path in the process goes. */
    for (;;) {
        REGION_VIEW* view;
        DriverLockAcquire(&g_ViewsLock);
        view = FindView(processId, path, pathSize);
        if (view != NULL) RemoveEntryList(&view->link);
        DriverLockRelease(&g_ViewsLock);
        if (view == NULL) return;
        Unmap(view);
    }
}

void RegionViewForgetAll(void) {
    for (;;) {
        REGION_VIEW* view = NULL;
        DriverLockAcquire(&g_ViewsLock);
        /* Entries are taken off one at a time; each process handle is closed, but the mapping
           stays in its process. */
        if (!IsListEmpty(&g_Views)) view = CONTAINING_RECORD(RemoveHeadList(&g_Views), REGION_VIEW, link);
        DriverLockRelease(&g_ViewsLock);
        if (view == NULL) return;
        ZwClose(view->process);
        DriverFree(view);
    }
}
