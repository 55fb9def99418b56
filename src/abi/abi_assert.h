/* Compile-time checks that read the same in C11 and C++17. */
#pragma once

#ifdef __cplusplus
#define ABI_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define ABI_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif
