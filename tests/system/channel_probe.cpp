// Opens the management processor's channel the way the flash engine does and
// says what it found: the channel object's status, the hardware id of the
// device, and the processor's generation and firmware version. Destroying the
// object at the end removes a channel driver it installed.
//
// Exit code 0 when the channel was ready, 1 otherwise.
#include <cstdio>

#include "channel/channel_interface.h"

int main() {
    int result = 1;
    {
        CChannelInterface channel;
        uint32_t status = channel.GetChannelStatus();
        std::printf("status %u\n", static_cast<unsigned>(status));
        std::printf("device %s\n", channel.GetDeviceHardwareId().GetNarrow());
        if (status == CHANNEL_STATUS_READY) {
            const CFwVersion& version = channel.GetFirmwareVersion();
            std::printf("generation %u\n", static_cast<unsigned>(channel.GetGeneration()));
            std::printf("firmware %s\n", version.ToString().GetNarrow());
            result = 0;
        }
        std::fflush(stdout);
    }
    return result;
}
