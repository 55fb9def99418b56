/* The system I/O driver and the health driver: device names, control codes
 * and the layouts of their requests. */
#pragma once

/* Device type 0x15, function 0xBBC, buffered: physical memory read. */
#define SYSIO_DEVICE "mrxsysio"
#define SYSIO_IOCTL_READ_MEMORY 0x152EF0u
/* u64 address, u32 length, 4 bytes unused. */
#define SYSIO_READ_REQUEST_SIZE 16u
#define SYSIO_READ_ADDRESS_OFFSET 0u
#define SYSIO_READ_LENGTH_OFFSET 8u

/* Device type 7: 0x883 buffered, 0x83F and 0x840 with direct output. */
#define HEALTH_DEVICE "MrxHlth"
#define HEALTH_IOCTL_WRITE_LOG 0x7220Cu
#define HEALTH_IOCTL_READ_VARIABLE 0x720FEu
#define HEALTH_IOCTL_WRITE_VARIABLE 0x72102u

/* Health log request and reply: the tag at 0, the record's length at 8, the
 * record from 32; the reply's byte 1 is 0 when the record was taken. */
#define HEALTH_LOG_REQUEST_SIZE 288u
#define HEALTH_LOG_REQUEST_TAG 0xE800u
#define HEALTH_LOG_LENGTH_OFFSET 8u
#define HEALTH_LOG_RECORD_OFFSET 32u
#define HEALTH_LOG_REPLY_STATUS_OFFSET 1u

/* Named variable record: u32 status, u32 data length, the data. */
#define VARIABLE_RECORD_SIZE 264u
#define VARIABLE_STATUS_OFFSET 0u
#define VARIABLE_LENGTH_OFFSET 4u
#define VARIABLE_DATA_OFFSET 8u
#define VARIABLE_DATA_MAX 256u
