/*
 * Allocates non-paged pool under one tag, turning a zero-size request into one byte, and skips
 * NULL on free.
 */
#include "driver_memory.h"

/* "Kdsw" in a pool dump. */
#define DRIVER_POOL_TAG 0x7773644Bu

void* DriverAllocate(SIZE_T size) { return ExAllocatePoolWithTag(NonPagedPool, size == 0 ? 1 : size, DRIVER_POOL_TAG); }

void DriverFree(void* block) {
    if (block != NULL) ExFreePoolWithTag(block, DRIVER_POOL_TAG);
}
