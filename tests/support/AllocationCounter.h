// Counts heap allocations and releases made by the current thread while an AllocationScope is alive, so a test can
// prove that real-time code (an engine block, a queue transfer) neither allocates nor frees in steady state.
//
// Exactly one test file of an executable defines VELMORA_DEFINE_ALLOCATION_COUNTER before including this header;
// that file then holds the replacements of every global operator new and delete. Other files of the same
// executable include the header without the macro and share the counters. The replacements route everything to
// malloc/free, which AddressSanitizer still intercepts, so leaks and overflows stay visible under it.
//
// Only the thread that created the scope is counted: gtest's own bookkeeping on other threads, or a worker thread
// of the code under test, does not disturb the measurement. Scopes may nest; each reports what happened while it
// was alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace velmora::test {

namespace allocation_detail {
// Plain thread-local counters with constant initialisation: reading them from operator new never allocates.
inline constinit thread_local std::uint64_t allocations = 0;
inline constinit thread_local std::uint64_t deallocations = 0;
inline constinit thread_local int activeScopes = 0;

inline void noteAllocation() noexcept
{
    if (activeScopes > 0)
        ++allocations;
}

inline void noteDeallocation() noexcept
{
    if (activeScopes > 0)
        ++deallocations;
}
} // namespace allocation_detail

// Counts this thread's allocations and releases from construction until destruction.
class AllocationScope {
public:
    AllocationScope() noexcept
        : allocationsAtStart(allocation_detail::allocations), deallocationsAtStart(allocation_detail::deallocations)
    {
        ++allocation_detail::activeScopes;
    }

    ~AllocationScope() { --allocation_detail::activeScopes; }

    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    std::uint64_t allocations() const noexcept { return allocation_detail::allocations - allocationsAtStart; }
    std::uint64_t deallocations() const noexcept { return allocation_detail::deallocations - deallocationsAtStart; }

private:
    std::uint64_t allocationsAtStart;
    std::uint64_t deallocationsAtStart;
};

} // namespace velmora::test

#ifdef VELMORA_DEFINE_ALLOCATION_COUNTER

// Kept out of line: inlined into the including file, the optimiser could merge the counting with the caller's own
// reads of the counters.
#define VELMORA_ALLOCATION_OPERATOR [[gnu::noinline, gnu::used]]

namespace velmora::test::allocation_detail {

inline void* allocate(std::size_t size) noexcept
{
    noteAllocation();
    // operator new must hand out a distinct pointer even for zero bytes.
    return std::malloc(size == 0 ? 1 : size);
}

inline void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation();
    std::size_t align = static_cast<std::size_t>(alignment);
    if (align < sizeof(void*))
        align = sizeof(void*);
    void* p = nullptr;
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0)
        return nullptr;
    return p;
}

inline void release(void* p) noexcept
{
    if (p == nullptr)
        return;
    noteDeallocation();
    std::free(p);
}

} // namespace velmora::test::allocation_detail

VELMORA_ALLOCATION_OPERATOR void* operator new(std::size_t size)
{
    if (void* p = velmora::test::allocation_detail::allocate(size))
        return p;
    throw std::bad_alloc();
}

VELMORA_ALLOCATION_OPERATOR void* operator new[](std::size_t size)
{
    if (void* p = velmora::test::allocation_detail::allocate(size))
        return p;
    throw std::bad_alloc();
}

VELMORA_ALLOCATION_OPERATOR void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return velmora::test::allocation_detail::allocate(size);
}

VELMORA_ALLOCATION_OPERATOR void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return velmora::test::allocation_detail::allocate(size);
}

VELMORA_ALLOCATION_OPERATOR void* operator new(std::size_t size, std::align_val_t alignment)
{
    if (void* p = velmora::test::allocation_detail::allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}

VELMORA_ALLOCATION_OPERATOR void* operator new[](std::size_t size, std::align_val_t alignment)
{
    if (void* p = velmora::test::allocation_detail::allocateAligned(size, alignment))
        return p;
    throw std::bad_alloc();
}

VELMORA_ALLOCATION_OPERATOR void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return velmora::test::allocation_detail::allocateAligned(size, alignment);
}

VELMORA_ALLOCATION_OPERATOR void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return velmora::test::allocation_detail::allocateAligned(size, alignment);
}

VELMORA_ALLOCATION_OPERATOR void operator delete(void* p) noexcept { velmora::test::allocation_detail::release(p); }
VELMORA_ALLOCATION_OPERATOR void operator delete[](void* p) noexcept { velmora::test::allocation_detail::release(p); }
VELMORA_ALLOCATION_OPERATOR void operator delete(void* p, std::size_t) noexcept { velmora::test::allocation_detail::release(p); }
VELMORA_ALLOCATION_OPERATOR void operator delete[](void* p, std::size_t) noexcept { velmora::test::allocation_detail::release(p); }
VELMORA_ALLOCATION_OPERATOR void operator delete(void* p, const std::nothrow_t&) noexcept { velmora::test::allocation_detail::release(p); }
VELMORA_ALLOCATION_OPERATOR void operator delete[](void* p, const std::nothrow_t&) noexcept { velmora::test::allocation_detail::release(p); }
VELMORA_ALLOCATION_OPERATOR void operator delete(void* p, std::align_val_t) noexcept { velmora::test::allocation_detail::release(p); }
VELMORA_ALLOCATION_OPERATOR void operator delete[](void* p, std::align_val_t) noexcept { velmora::test::allocation_detail::release(p); }
VELMORA_ALLOCATION_OPERATOR void operator delete(void* p, std::size_t, std::align_val_t) noexcept { velmora::test::allocation_detail::release(p); }
VELMORA_ALLOCATION_OPERATOR void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    velmora::test::allocation_detail::release(p);
}
VELMORA_ALLOCATION_OPERATOR void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    velmora::test::allocation_detail::release(p);
}
VELMORA_ALLOCATION_OPERATOR void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    velmora::test::allocation_detail::release(p);
}

#endif // VELMORA_DEFINE_ALLOCATION_COUNTER
