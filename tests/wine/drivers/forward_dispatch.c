/*
 * Shared dispatch for the forwarding drivers. A create opens a context for the named server device
 * and hangs it on the file object's FsContext, where a close and every later control, write and
 * read find it. Requests are sent by major function to the control, write or read forwarders, and
 * any other function is refused. A request whose file object has no context fails with
 * STATUS_INVALID_HANDLE.
 */
#include "forward_dispatch.h"

#include "pending_reads.h"

NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS DispatchForwardedCreate(PIRP irp, const char* deviceName, OPEN_CONTEXT** opened) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    /* An open is overlapped when neither synchronous I/O option was asked for. */
    BOOLEAN overlapped =
        (stack->Parameters.Create.Options & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) == 0;
    OPEN_CONTEXT* context = NULL;
    NTSTATUS status = ContextOpen(deviceName, overlapped, &context);
    /* FsContext is set only on success; a failed create leaves it unset, and the caller completes
       the IRP with this status. */
    if (NT_SUCCESS(status)) stack->FileObject->FsContext = context;
    if (opened != NULL) *opened = NT_SUCCESS(status) ? context : NULL;
    return status;
}

NTSTATUS NTAPI DispatchForwardedClose(PDEVICE_OBJECT device, PIRP irp) {
    OPEN_CONTEXT* context = IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext;
    (void)device;
    /* A file object whose create failed has no context and closes with nothing to end. */
    if (context != NULL) ContextClose(context);
    return CompleteRequest(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchForwardedRequest(PIRP irp, CONTROL_ANSWERED answered) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    OPEN_CONTEXT* context = stack->FileObject != NULL ? stack->FileObject->FsContext : NULL;
    /* Also covers an IRP with no file object. */
    if (context == NULL) return CompleteRequest(irp, STATUS_INVALID_HANDLE);
    switch (stack->MajorFunction) {
        case IRP_MJ_DEVICE_CONTROL:
            return ForwardControlAnswered(context, irp, answered);
        case IRP_MJ_WRITE:
            return ForwardWrite(context, irp);
        case IRP_MJ_READ:
            return ReadsDispatch(context, irp);
        default:
            return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}
