/*
 * Finds where a request's caller bytes lie. Reads and writes go by the device's buffered-I/O flag,
 * then fall back to the MDL mapping, then to the user pointer. Controls go by the transfer method
 * in their code.
 */
#include "irp_buffers.h"

static UCHAR* MdlBuffer(PIRP irp) {
    if (irp->MdlAddress == NULL) return NULL;
    return MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority);
}

UCHAR* IrpTransferBuffer(PIRP irp) {
    PDEVICE_OBJECT device = IoGetCurrentIrpStackLocation(irp)->DeviceObject;
    if ((device->Flags & DO_BUFFERED_IO) && irp->AssociatedIrp.SystemBuffer != NULL) {
        return irp->AssociatedIrp.SystemBuffer;
    }
    if (irp->MdlAddress != NULL) return MdlBuffer(irp);
    return irp->UserBuffer;
}

const UCHAR* IrpControlInput(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (METHOD_FROM_CTL_CODE(stack->Parameters.DeviceIoControl.IoControlCode) == METHOD_NEITHER) {
        return stack->Parameters.DeviceIoControl.Type3InputBuffer;
    }
    return irp->AssociatedIrp.SystemBuffer;
}

UCHAR* IrpControlOutput(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (METHOD_FROM_CTL_CODE(stack->Parameters.DeviceIoControl.IoControlCode)) {
        case METHOD_BUFFERED:
            return irp->AssociatedIrp.SystemBuffer;
        case METHOD_NEITHER:
            return irp->UserBuffer;
        default:
            /* METHOD_IN_DIRECT and METHOD_OUT_DIRECT land here: the output is the MDL's system
               mapping, which is NULL without an MDL or when mapping fails. */
            return MdlBuffer(irp);
    }
}
