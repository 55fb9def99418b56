/*
 * Replaces the program's global new and delete so that every allocation passes through Admit.
 * While armed, each counted allocation takes the next number from one shared counter, and the one
 * whose number equals the armed target fails: the throwing forms throw std::bad_alloc and the
 * nothrow forms return null. Arm resets the counter and flags before it raises the armed flag, and
 * Disarm lowers it. Blocks come from malloc, so every delete form frees them.
 */
#include "counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace allocation {
namespace {

std::atomic<bool> g_Armed{false};
std::atomic<uint64_t> g_Count{0};
std::atomic<uint64_t> g_FailAt{0};
std::atomic<bool> g_Injected{false};
std::atomic<bool> g_InjectedElsewhere{false};
std::thread::id g_Armer;
// A nesting depth, so nested CUncounted scopes on one thread stay uncounted until the outermost
// one ends.
thread_local int t_Uncounted = 0;

// False when this allocation is the one to fail.
bool Admit() {
    if (!g_Armed.load(std::memory_order_acquire) || t_Uncounted > 0) return true;
    // Numbers start at 1: with failAt 0 no allocation matches, so the session is only counted.
    const uint64_t number = g_Count.fetch_add(1) + 1;
    if (number != g_FailAt.load()) return true;
    g_Injected = true;
    g_InjectedElsewhere = std::this_thread::get_id() != g_Armer;
    return false;
}

void* Allocate(std::size_t size) {
    // malloc(0) may give null; operator new must not.
    return std::malloc(size == 0 ? 1 : size);
}

void* AllocateOrThrow(std::size_t size) {
    void* block = Admit() ? Allocate(size) : nullptr;
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

void* AllocateOrNull(std::size_t size) noexcept { return Admit() ? Allocate(size) : nullptr; }

}  // namespace

void Arm(uint64_t failAt) {
    g_Count = 0;
    g_FailAt = failAt;
    g_Injected = false;
    g_InjectedElsewhere = false;
    g_Armer = std::this_thread::get_id();
    // The release store publishes the reset values before any thread's acquire load can see the
    // armed flag.
    g_Armed.store(true, std::memory_order_release);
}

void Disarm() { g_Armed.store(false, std::memory_order_release); }

uint64_t Counted() { return g_Count.load(); }

bool Injected() { return g_Injected.load(); }

bool InjectedElsewhere() { return g_InjectedElsewhere.load(); }

CUncounted::CUncounted() { ++t_Uncounted; }
CUncounted::~CUncounted() { --t_Uncounted; }

}  // namespace allocation

void* operator new(std::size_t size) { return allocation::AllocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocation::AllocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocation::AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocation::AllocateOrNull(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
