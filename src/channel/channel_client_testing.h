// Test support for the channel client; not for the product's code.
#pragma once

#include <cstdint>

// A stand-in for the channel driver, so that tests and fuzzing can drive
// CChannelInterface with answers of their own.
class IChannelDriverForTesting {
public:
    virtual ~IChannelDriverForTesting() = default;
    virtual uint32_t Open() = 0;  // a channel status
    virtual void Close() = 0;
    virtual uint32_t Send(const uint8_t* packet, uint32_t length, uint32_t* status) = 0;
    virtual uint32_t Recv(uint8_t* buffer, uint32_t capacity, uint32_t* status, uint32_t timeLimitMs) = 0;
    virtual uint32_t DriverInfo(char* text) = 0;
};

// Routes the next detection and every channel opened after it to driver;
// null goes back to the real drivers. Either way the detected mode and the
// shared-memory ready marker are forgotten. Close every channel first.
void SetChannelDriverForTesting(IChannelDriverForTesting* driver);
