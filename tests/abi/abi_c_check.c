/* Every contract header, included from C. The layout checks inside them run
 * at compile time; the two below tie the driver's record to the offsets the
 * byte-level readers use. */
#include "abi/abi_assert.h"
#include "abi/channel_driver.h"
#include "abi/platform_drivers.h"
#include "abi/sim_wire.h"

ABI_STATIC_ASSERT(CHIF_SHM_CONNECTION_HANDLE_32 == CHIF_SHM_RECORD_DRIVER_PART &&
                      CHIF_SHM_RECORD_SIZE_32 == CHIF_SHM_RECEIVE_EVENT_HANDLE_32 + 4,
                  "32-bit client handles");
ABI_STATIC_ASSERT(CHIF_SHM_CONNECTION_HANDLE_64 % 8 == 0 &&
                      CHIF_SHM_CONNECTION_HANDLE_64 >= CHIF_SHM_RECORD_DRIVER_PART &&
                      CHIF_SHM_RECORD_SIZE_64 == CHIF_SHM_RECEIVE_EVENT_HANDLE_64 + 8,
                  "64-bit client handles");

int KestrelAbiCheck(void);
int KestrelAbiCheck(void) { return SIM_WIRE_IS_DIRECT_CONTROL(HEALTH_IOCTL_READ_VARIABLE) ? SIM_OP_CONTROL : 0; }
