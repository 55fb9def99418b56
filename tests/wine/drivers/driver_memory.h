/* Non-paged pool blocks under the drivers' tag. */
#pragma once

#include <ntddk.h>

void* DriverAllocate(SIZE_T size);
/* Accepts NULL. */
void DriverFree(void* block);
