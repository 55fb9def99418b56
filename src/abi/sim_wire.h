/* The messages between the POSIX port (and the test drivers under Wine)
 * and the simulated server. One request gets one response, in order, on
 * one connection. A frame is a 32-bit length and that many bytes; a
 * request's bytes start with its 16-bit operation.
 *
 * Integers are little-endian; "text" is UTF-8 and "bytes" a block, each
 * with a 32-bit length first. Handles are the server's numbers (u64), valid
 * on the connection that opened them; the server closes them when the
 * connection goes. The layouts below read {request} -> {reply}.
 *
 * The server answers every request at once: a read that finds nothing says
 * so ("pending") and the client asks again as its clock passes, so waits
 * and time-outs run on the client's (possibly virtual) clock. */
#pragma once

#include <stdint.h>

#define SIM_WIRE_LENGTH_SIZE 4u /* the frame's length word */
#define SIM_WIRE_OP_SIZE 2u     /* the request's operation, first in its bytes */
#define SIM_WIRE_MAX_FRAME (16u << 20)

/* The error a control or a cancel answers while the driver still holds the
 * request (ERROR_IO_PENDING): the client asks again as its clock passes. */
#define SIM_WIRE_STILL_PENDING 997u

enum SIM_OP {
    SIM_OP_PING = 1, /* {} -> {} */

    /* Devices. */
    SIM_OP_OPEN_DEVICE = 10,  /* {text name, u8 overlapped} -> {u32 error, u64 handle} */
    SIM_OP_CLOSE_HANDLE = 11, /* {u64 handle} -> {u32 error, u32 n, n x text regionToUnmap} */
    /* Shared memory a driver hands out comes back as fixups: at recordOffset
     * of the output the client writes the 8-byte address of regionOffset in
     * the named region file (a native path, mapped shared, regionSize
     * bytes); a fixup is {u32 recordOffset, text regionPath, u64 regionSize,
     * u64 regionOffset}. A direct-I/O control (SIM_WIRE_IS_DIRECT_CONTROL)
     * also sends the output buffer's bytes, which such a driver reads as
     * data (a name, say). A driver that answers in the caller's input buffer
     * sends that buffer back whole; the client copies it over the caller's
     * input. An overlapped device's driver may answer
     * SIM_WIRE_STILL_PENDING. */
    SIM_OP_CONTROL = 12, /* {u64 handle, u32 code, bytes in, u32 outCapacity[, bytes outInitial]}
                            -> {u32 error, bytes out, u32 n, n x fixup[, bytes inAfter]} */
    SIM_OP_READ = 13,    /* {u64 handle, u32 capacity} -> {u32 error, u8 pending, bytes data} */
    /* A write's answer also hands over the packets that arrived for the
     * handle by then; the client keeps them for its next reads, which saves
     * a round trip per packet. */
    SIM_OP_WRITE = 14, /* {u64 handle, bytes data}
                          -> {u32 error, u8 pending, u32 count, u32 n, n x bytes packet} */
    /* The handle's request in flight is cancelled: 0 once it came back,
     * SIM_WIRE_STILL_PENDING while the driver has not let it go. */
    SIM_OP_CANCEL = 15, /* {u64 handle} -> {u32 error} */

    /* Events. */
    SIM_OP_OPEN_EVENT = 20, /* {text name} -> {u32 error, u64 handle} */
    SIM_OP_WAIT_EVENT = 21, /* {u64 handle} -> {u32 error, u8 signalled}; a signal is consumed */

    /* Plug and play. */
    SIM_OP_LIST_DEVICES = 30,      /* {text enumerator, empty for all}
                                      -> {u32 error, u32 n, n x {u8 idReadable, text instanceId}} */
    SIM_OP_DEVICE_SERVICE = 31,    /* {text instanceId} -> {u32 error, text service} */
    SIM_OP_DEVICE_INF_PATH = 32,   /* {text instanceId} -> {u32 error, text infName} */
    SIM_OP_REMOVE_DEVICE = 33,     /* {text instanceId} -> {u32 error, u8 needRestart} */
    SIM_OP_PARENT_NODE = 34,       /* {text instanceId} -> {u32 error, u32 node} */
    SIM_OP_REENUMERATE_NODE = 35,  /* {u32 node} -> {u32 error} */
    SIM_OP_UPDATE_DRIVER = 36,     /* {text hardwareId, text infPath (Windows form), u32 flags}
                                      -> {u32 error, u8 rebootRequired} */
    SIM_OP_UNINSTALL_OEM_INF = 37, /* {text infName} -> {u32 error, u8 available} */

    /* Services. */
    SIM_OP_OPEN_SERVICE = 40,   /* {text name} -> {u32 error} */
    SIM_OP_QUERY_SERVICE = 41,  /* {text name} -> {u32 error, u32 state}; each query
                                   brings a pending state nearer its end */
    SIM_OP_DELETE_SERVICE = 42, /* {text name} -> {u32 error} */
    /* A kernel driver started on demand, normal error control; its registry
     * key "System\CurrentControlSet\Services\<name>" comes with it. */
    SIM_OP_CREATE_SERVICE = 43, /* {text name, text displayName, text imagePath (Windows form)}
                                   -> {u32 error} */
    SIM_OP_START_SERVICE = 44,  /* {text name} -> {u32 error} */
    SIM_OP_STOP_SERVICE = 45,   /* {text name} -> {u32 error, u32 state} */
    /* The lock belongs to the connection and goes with it. */
    SIM_OP_LOCK_SERVICES = 46,   /* {} -> {u32 error, u64 lock} */
    SIM_OP_UNLOCK_SERVICES = 47, /* {u64 lock} -> {u32 error} */
    /* The image path as the service was registered with it. */
    SIM_OP_QUERY_SERVICE_CONFIG = 48, /* {text name} -> {u32 error, text imagePath (Windows form)} */

    SIM_OP_OS_VERSION = 50, /* {} -> {u32 major, u32 minor, u32 build} */

    /* Registry keys are named by root (0 local machine, 1 current user,
     * 2 classes root, 3 users) and their path below it ('\'-separated,
     * without regard to case; empty: the root itself). */
    SIM_OP_OPEN_KEY = 60,      /* {u32 root, text path} -> {u32 error} */
    SIM_OP_CREATE_KEY = 61,    /* {u32 root, text path} -> {u32 error} */
    SIM_OP_SET_DWORD = 62,     /* {u32 root, text path, text valueName, u32 value} -> {u32 error} */
    SIM_OP_ENUMERATE_KEY = 63, /* {u32 root, text path, u32 index} -> {u32 error, text subkey} */
    SIM_OP_DELETE_KEY = 64,    /* {u32 root, text path} -> {u32 error} */
    /* A self-relative descriptor holding the key's access list. */
    SIM_OP_GET_KEY_SECURITY = 65,     /* {u32 root, text path} -> {u32 error, bytes descriptor} */
    SIM_OP_SET_NULL_ACCESS_LIST = 66, /* {u32 root, text path} -> {u32 error} */
    /* A self-relative descriptor as SIM_OP_GET_KEY_SECURITY gave it: its
     * access list becomes the key's. */
    SIM_OP_SET_KEY_SECURITY = 67, /* {u32 root, text path, bytes descriptor} -> {u32 error} */
    /* The value's data; error 2 when the key has no DWORD value of the name. */
    SIM_OP_QUERY_DWORD = 68, /* {u32 root, text path, text valueName} -> {u32 error, u32 value} */

    /* The machine. */
    SIM_OP_DRIVE_TYPE = 70,     /* {u8 letter, upper case} -> {u32 type (GetDriveTypeW's numbers)} */
    SIM_OP_FIRMWARE_TABLE = 71, /* {u32 provider, u32 id} -> {bytes table; empty when there is none} */
    /* Privileges and the restart belong to the connection's process. */
    SIM_OP_ENABLE_PRIVILEGE = 72, /* {text name} -> {u32 error} */
    SIM_OP_RESTART = 73,          /* {} -> {u32 error} */
};

/* kestrel-sim's own requests (its "status", "fault" and "stop" commands),
 * on the same connection and framing, with numbers of their own. */
enum SIM_ADMIN_OP {
    SIM_ADMIN_OP_STATUS = 100,       /* {} -> {text statusJson} */
    SIM_ADMIN_OP_SET_FAULT = 101,    /* {text name, text value (JSON, or plain text)} -> {u32 error, text message} */
    SIM_ADMIN_OP_CLEAR_FAULTS = 102, /* {} -> {u32 error} */
    SIM_ADMIN_OP_STOP = 103,         /* {} -> {u32 error}; the server stops after answering */
};

/* Whether a control code's transfer method is direct I/O (METHOD_IN_DIRECT
 * or METHOD_OUT_DIRECT): then SIM_OP_CONTROL carries the output buffer's
 * bytes. */
#define SIM_WIRE_IS_DIRECT_CONTROL(code) (((code)&3u) == 1u || ((code)&3u) == 2u)
