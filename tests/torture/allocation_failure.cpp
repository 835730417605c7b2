/*
 * Replaces the program's global allocation functions so that one chosen allocation can fail on
 * demand. Each operator new goes through a helper that asks thisAllocationFails for a verdict
 * before it takes memory; in builds without AddressSanitizer, malloc, calloc and realloc ask the
 * same question, so both kinds share one numbering. failAllocation sets the target and arms the
 * counting, and disarmAllocationFailure stops it and returns the total. failedAllocation then
 * tells which kind failed, and its answer lasts until the next arming.
 */
#include "allocation_failure.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. That test is nested
// because a preprocessor without __has_feature could not parse the call.
#define VELDRA_TORTURE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELDRA_TORTURE_ASAN 1
#endif
#endif

namespace {

// The test program's own state: one counter for the whole process, which in
// a torture child runs nothing but the job.
std::atomic<bool> armed{false};
std::atomic<long> counted{0};
std::atomic<long> failingAllocation{0};
std::atomic<bool> mallocCounted{false};
std::atomic<veldra::torture::FailedAllocation> failed{veldra::torture::FailedAllocation::kNone};

// fetch_add returns the old count, so adding 1 gives this call's own number, distinct even between
// threads. With a target of 3, the third call sees 2 + 1 and fails, and the fourth passes. A
// target of 0 matches nothing, which gives a run that only counts.
bool thisAllocationFails(veldra::torture::FailedAllocation kind) {
    if (!armed.load(std::memory_order_relaxed)) return false;
    if (counted.fetch_add(1, std::memory_order_relaxed) + 1 !=
        failingAllocation.load(std::memory_order_relaxed)) {
        return false;
    }
    failed.store(kind);
    return true;
}

bool thisNewFails() { return thisAllocationFails(veldra::torture::FailedAllocation::kOperatorNew); }

}  // namespace

#ifdef VELDRA_TORTURE_ASAN
// AddressSanitizer's malloc stays in place; operator new is counted here and
// takes its memory from it.
namespace {
void* rawAllocate(std::size_t size) { return std::malloc(size); }
void rawFree(void* pointer) { std::free(pointer); }
}  // namespace
#else
// glibc's own allocator under its exported internal names; the malloc
// family below forwards to it, so every C and C++ allocation is counted
// once.
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* pointer, std::size_t size);
extern "C" void __libc_free(void* pointer);

namespace {
// Calling plain malloc here would count one operator new twice, the second time as kMalloc.
void* rawAllocate(std::size_t size) { return __libc_malloc(size); }
void rawFree(void* pointer) { __libc_free(pointer); }

bool thisMallocFails() {
    // Leaves before the counter is touched, so uncounted C calls do not shift the numbers of
    // operator new.
    if (!mallocCounted.load(std::memory_order_relaxed)) return false;
    return thisAllocationFails(veldra::torture::FailedAllocation::kMalloc);
}
}  // namespace

extern "C" void* malloc(std::size_t size) {
    if (thisMallocFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    if (thisMallocFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* pointer, std::size_t size) {
    // Fails before the block is touched, so the caller still owns the old one, as C requires of a
    // failed realloc.
    if (thisMallocFails()) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(pointer, size);
}

extern "C" void free(void* pointer) { __libc_free(pointer); }
#endif

namespace {

void* allocateOrNull(std::size_t size) noexcept {
    if (thisNewFails()) return nullptr;
    // operator new must not return null for size 0, but malloc(0) may, and allocateOrThrow would
    // turn that into bad_alloc.
    return rawAllocate(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    void* pointer = allocateOrNull(size);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

void* allocateAlignedOrNull(std::size_t size, std::align_val_t alignment) noexcept {
    if (thisNewFails()) return nullptr;
    void* pointer = nullptr;
    std::size_t align = static_cast<std::size_t>(alignment);
    // posix_memalign rejects alignments below the size of a pointer; with 8-byte pointers, a
    // request for 4 becomes 8.
    if (align < sizeof(void*)) align = sizeof(void*);
    if (posix_memalign(&pointer, align, size == 0 ? 1 : size) != 0) return nullptr;
    return pointer;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    void* pointer = allocateAlignedOrNull(size, alignment);
    if (pointer == nullptr) throw std::bad_alloc();
    return pointer;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocateOrNull(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return allocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAlignedOrNull(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocateAlignedOrNull(size, alignment);
}

// Blocks from malloc and posix_memalign are both released by free, so every form of delete can
// ignore its size and alignment.
void operator delete(void* pointer) noexcept { rawFree(pointer); }
void operator delete[](void* pointer) noexcept { rawFree(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { rawFree(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { rawFree(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { rawFree(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { rawFree(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { rawFree(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { rawFree(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { rawFree(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { rawFree(pointer); }

namespace veldra::torture {

void failAllocation(long n, bool countMalloc) {
    mallocCounted.store(countMalloc && countsMalloc());
    failingAllocation.store(n);
    counted.store(0);
    failed.store(FailedAllocation::kNone);
    // Armed last, so that counting starts with the target and the zeroed counter already in place.
    armed.store(true);
}

long disarmAllocationFailure() {
    armed.store(false);
    // Includes the failed allocation. A result below n means the run never reached it: 4
    // allocations with n = 5 return 4, which ends the test's sweep.
    return counted.load();
}

FailedAllocation failedAllocation() { return failed.load(); }

bool countsMalloc() {
#ifdef VELDRA_TORTURE_ASAN
    return false;
#else
    return true;
#endif
}

}  // namespace veldra::torture
