/* Where a request's caller data lives in the driver's view. */
#pragma once

#include <ntddk.h>

/* A read's or write's buffer: the system buffer (buffered I/O), the MDL's
 * mapping (direct I/O) or the user buffer. NULL when there is none. */
UCHAR* IrpTransferBuffer(PIRP irp);

/* A control's input and output buffers, by the code's transfer method. */
const UCHAR* IrpControlInput(PIRP irp);
UCHAR* IrpControlOutput(PIRP irp);
