/*
 * Turns channel status codes into the driver's texts, and turns Windows error codes from the
 * overlapped driver into channel statuses. STATUS_TEXTS is indexed directly by status number, so
 * its order must follow the numbering in channel_status.h. MapSystemError scans ERROR_MAPPINGS
 * linearly, and the overlapped channel passes its device results through it.
 */
#include "channel/channel_status.h"

#include <cstddef>

namespace {

// One text per status, in status order: entry n is the text of status n, and the last entry also
// serves as the text for every unsupported code.
const char* const STATUS_TEXTS[] = {
    "Successful.",
    "CHIF driver is not loaded.",
    "Unable to locate the device on this system.",
    "Memory allocation error.",
    "Bad name for the target connection object.",
    "The requested number of descriptors is not supported.",
    "The requested descriptor size is not supported.",
    "Unable to map device's base address register (BAR).",
    "Unable to map device's doorbell base address.",
    "Unable to map device's shared ram base address.",
    "The device is not reporting a shared memory region.",
    "The requested channel priority is not supported.",
    "All channels are currently in use for the requested priority.",
    "All connection objects are currently in use.",
    "Unable to allocate host memory for the target channel.",
    "Unable to map channel's host memory into caller's address space.",
    "Unable to map channel's send descriptor pool into caller's address space.",
    "Unable to map channel's recv descriptor pool into caller's address space.",
    "Unable to map channel's doorbell aperature into caller's address space.",
    "The driver is unable to process the specified object type.",
    "The send fifo is full.",
    "The receive fifo is empty.",
    "The requested message size is larger than the target descriptor size.",
    "The channel is still in use by 1 or more processes.",
    "Access to the requested channel is denied.",
    "The requested channel cannot be opened because it is marked for deletion.",
    "A valid key must be specified to open a channel.",
    "The device signature does not match this version of the MRXCIDRV driver.",
    "There are no channels pending service of the receive fifo.",
    "A signal event could not be created for a channel.",
    "A connection to the channel's event signal could not be obtained.",
    "The requested function is not implemented.",
    "The channel has no more pending waiters to alert.",
    "The requested function for the target channel only supports polling.",
    "The routine timed out without completing the request.",
    "The channel interface is not initialized.",
    "The adapter is not responding to a channel request.",
    "The caller's environment context is not valid for this function.",
    "The target channel has been disconnected due to an adapter reset.",
    "An invalid parameter was passed to this routine.",
    "The connection is still in use by 1 or more processes.",
    "The channel interface function failed.",
    "Error code not supported.",
};

// Keeps the table and the last status in step: adding a status without a text, or a text without a
// status, stops the build.
static_assert(sizeof(STATUS_TEXTS) / sizeof(STATUS_TEXTS[0]) == CHIF_UNSUPPORTED_CODE + 1, "one text per status code");

// One row of the error table: a system error code and the channel status it becomes.
struct ErrorMapping {
    uint32_t error;
    uint32_t status;
};

// MapSystemError reads this table top to bottom, so if a code were listed twice, only its first
// row would count. Several errors can share one status. The raw 12 and 11 are statuses with no
// named constant; in STATUS_TEXTS they are the all-channels-in-use and priority-not-supported
// texts.
const ErrorMapping ERROR_MAPPINGS[] = {
    {0, CHIF_SUCCESS},
    {2, CHIF_DRIVER_NOT_LOADED},     // file not found
    {1006, CHIF_DRIVER_NOT_LOADED},  // file invalid
    {5, CHIF_ACCESS_DENIED},
    {8, CHIF_NO_MEMORY},             // not enough memory
    {1450, CHIF_NO_MEMORY},          // no system resources
    {18, 12},                        // no more files: all channels in use
    {21, CHIF_ADAPTER_RESET},        // device not ready
    {109, CHIF_ADAPTER_RESET},       // broken pipe
    {38, CHIF_RECV_FIFO_EMPTY},      // end of file
    {232, CHIF_RECV_FIFO_EMPTY},     // no data
    {50, CHIF_NOT_IMPLEMENTED},      // not supported
    {56, CHIF_BAD_DESCRIPTOR_SIZE},  // too many commands
    {87, CHIF_INVALID_PARAMETER},
    {121, CHIF_TIMED_OUT},               // semaphore timeout
    {258, CHIF_TIMED_OUT},               // wait timeout
    {995, CHIF_TIMED_OUT},               // operation aborted
    {996, CHIF_ADAPTER_NOT_RESPONDING},  // a cancelled request the driver kept
    {124, 11},                           // invalid level: priority not supported
    {170, CHIF_SEND_FIFO_FULL},          // busy
};

}  // namespace

// Clamps instead of failing: statuses 42, 43 and 0xFFFFFFFF all read entry 42, "Error code not
// supported.", so the index never leaves the 43-entry table.
const char* ChannelStatusText(uint32_t status) {
    return STATUS_TEXTS[status < CHIF_UNSUPPORTED_CODE ? status : CHIF_UNSUPPORTED_CODE];
}

// Linear search of ERROR_MAPPINGS. For example, 0 becomes CHIF_SUCCESS and 258 becomes
// CHIF_TIMED_OUT (34), while any code missing from the table becomes CHIF_FUNCTION_FAILED (41).
uint32_t MapSystemError(uint32_t error) {
    for (const ErrorMapping& mapping : ERROR_MAPPINGS) {
        if (mapping.error == error) return mapping.status;
    }
    return CHIF_FUNCTION_FAILED;
}
