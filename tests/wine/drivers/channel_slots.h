/* What the driver makes for each channel number the server hands out: the
 * connection device "MrxCiCon<N>", the named receive event
 * "MrxCiReceive<N>" the caller opens as "Global\MrxCiReceive<N>", and a
 * thread that asks the server whether the channel has a packet ready and
 * sets the event when it has. All of it stays until the driver unloads; a
 * number's next channel reuses it. */
#pragma once

#include <ntddk.h>

#define CHANNEL_SLOT_COUNT 64
#define CHANNEL_SERVER_NAME_MAX 24

/* Every device of the driver carries the name its opens ask the server for. */
typedef struct CHANNEL_DEVICE_EXTENSION {
    char serverName[CHANNEL_SERVER_NAME_MAX];
} CHANNEL_DEVICE_EXTENSION;

/* Makes "\Device\<name>" with its "\DosDevices\Global\<name>" link. */
NTSTATUS ChannelDeviceCreate(PDRIVER_OBJECT driver, const char* name, PDEVICE_OBJECT* device);
void ChannelDeviceDelete(PDEVICE_OBJECT device);

void ChannelSlotsInitialize(PDRIVER_OBJECT driver);

/* The server opened channel number: its device and event are made if they
 * are not there yet, and its thread follows the new channel. */
NTSTATUS ChannelSlotOpened(ULONG number);

/* Ends the threads, closes the events and deletes the devices. */
void ChannelSlotsStop(void);
