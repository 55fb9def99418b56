/* SMIF command packets to the management processor: the little-endian
 * header, the command codes, the error codes of the responses and the
 * layouts of the commands this system sends. The channel client and the
 * simulated server's firmware both read it from here. */
#pragma once

/* Command codes. */
#define SMIFCMD_GET_STATUS 0x0002
#define SMIFCMD_I2C_TRANSACTION 0x0072
#define SMIFCMD_DEVICE_CONTROL 0x008B
#define SMIFCMD_DEVICE_CONTROL_EX 0x008C

/* Header of requests and responses: u16 length, u16 sequence number, u16
 * command, u16 0; a response adds its u32 error code. */
#define SMIF_LENGTH_OFFSET 0u
#define SMIF_SEQUENCE_OFFSET 2u
#define SMIF_COMMAND_OFFSET 4u
#define SMIF_RESERVED_OFFSET 6u
#define SMIF_ERROR_CODE_OFFSET 8u /* responses only */
#define SMIF_REQUEST_HEADER_SIZE 8u
#define SMIF_RESPONSE_HEADER_SIZE 12u

/* Error codes of the responses. */
#define SMIF_ERROR_UNKNOWN_COMMAND 0x00000001u
#define SMIF_ERROR_ACCESS_DENIED 0x00000005u
#define SMIF_ERROR_NO_DEVICE 0x0000000Cu
#define SMIF_ERROR_INVALID_PARAMETER 0x00000057u

/* SMIFCMD_GET_STATUS */
#define SMIF_GET_STATUS_REQUEST_SIZE 8u
#define SMIF_GET_STATUS_RESPONSE_SIZE 100u
#define SMIF_STATUS_MINOR_OFFSET 16u
#define SMIF_STATUS_MAJOR_OFFSET 17u
#define SMIF_STATUS_DATE_OFFSET 18u /* not aligned */
#define SMIF_STATUS_TYPE_OFFSET 68u
#define SMIF_STATUS_GENERATION_OFFSET 71u

/* SMIFCMD_I2C_TRANSACTION */
#define SMIF_I2C_PACKET_SIZE 57u /* request and response */
#define SMIF_I2C_ACCESS_OFFSET 12u
#define SMIF_I2C_ADDRESS_OFFSET 20u
#define SMIF_I2C_BUS_OFFSET 22u
#define SMIF_I2C_WRITE_COUNT_OFFSET 23u
#define SMIF_I2C_READ_COUNT_OFFSET 24u /* response: bytes read */
#define SMIF_I2C_DATA_OFFSET 25u
#define SMIF_I2C_DATA_SIZE 32u
#define SMIF_I2C_ACCESS_WORD "Vadidod" /* 8 bytes with its terminating 0 */

/* SMIFCMD_DEVICE_CONTROL and SMIFCMD_DEVICE_CONTROL_EX */
#define SMIF_DEVICE_CONTROL_REQUEST_SIZE 12u
#define SMIF_DEVICE_CONTROL_RESPONSE_SIZE 64u
#define SMIF_DEVICE_CONTROL_EX_REQUEST_SIZE 20u
#define SMIF_DEVICE_CONTROL_EX_RESPONSE_SIZE 68u
#define SMIF_DEVICE_SELECTOR_OFFSET 8u
#define SMIF_DEVICE_ACTION_OFFSET 10u
#define SMIF_DEVICE_PARAMETER_OFFSET 12u /* the _EX form only */
/* The response echoes selector and action after its longer header. */
#define SMIF_DEVICE_REPLY_SELECTOR_OFFSET 12u
#define SMIF_DEVICE_REPLY_ACTION_OFFSET 14u
#define SMIF_DEVICE_POWER_MICRO 1u
#define SMIF_DEVICE_ACTION_HALT 1u
#define SMIF_DEVICE_ACTION_RESUME 2u
#define SMIF_HALT_PARAMETER 300u
