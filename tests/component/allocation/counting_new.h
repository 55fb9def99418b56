// The program's operator new, replaced so that a test can make any one
// allocation fail: the throwing forms throw std::bad_alloc, the non-throwing
// ones return null, as when memory runs out. Every thread's allocations
// count while armed, except those of threads that stand outside the code
// under test (CUncounted).
#pragma once

#include <cstdint>

namespace allocation {

// Counts allocations from now on; the failAt-th one (from 1) fails. 0 only
// counts.
void Arm(uint64_t failAt);
// Stops counting.
void Disarm();
// Allocations counted since Arm.
uint64_t Counted();
// Whether the failure was injected since Arm, and whether on another thread
// than the one that armed.
bool Injected();
bool InjectedElsewhere();

// While one lives on a thread, that thread's allocations neither count nor
// fail.
class CUncounted {
public:
    CUncounted();
    ~CUncounted();
    CUncounted(const CUncounted&) = delete;
    CUncounted& operator=(const CUncounted&) = delete;
};

}  // namespace allocation
