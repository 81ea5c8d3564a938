// Counts every call into the C heap (malloc, free, calloc, realloc and the aligned forms) that a thread makes while
// it is marked, whoever makes it: our code, the C++ library, JUCE or glibc itself. This is what a host that checks
// its audio thread sees. AllocationCounter.h counts only operator new and delete; this counts below them.
//
// Exactly one file of an executable defines VELMORA_DEFINE_HEAP_CALL_COUNTER before including this header; that
// file then defines the malloc family, forwarding to glibc's own entry points (__libc_malloc, ...), which glibc
// supports for replacing its allocator. Sanitizers replace the same functions, so under one the counter is not
// built and VELMORA_HEAP_CALLS_COUNTED is 0: a test skips then.
//
// Threads: mark a thread with HeapCallScope on that thread; the totals are shared atomics that any thread may read.
// The distinct call stacks of the counted calls are kept (the first 16, with a count each), so that a failing test
// says where its heap calls came from.
//
// A host test that loads a plug-in module may narrow the count to the calls made while a frame of that module is on
// the stack (HeapCallTally::countOnlyWithin): the host's own heap work inside the same call is not the plug-in's.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VELMORA_SANITIZER)
#define VELMORA_HEAP_CALLS_COUNTED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VELMORA_HEAP_CALLS_COUNTED 0
#endif
#endif
#ifndef VELMORA_HEAP_CALLS_COUNTED
#define VELMORA_HEAP_CALLS_COUNTED 1
#endif

#if VELMORA_HEAP_CALLS_COUNTED

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::test {

enum class HeapCall : int { Malloc,
                            Free,
                            Calloc,
                            Realloc,
                            Aligned,
                            Count };

namespace heap_detail {
constexpr int kKinds = static_cast<int>(HeapCall::Count);
constexpr int kKeptStacks = 16;
constexpr int kStackDepth = 32;
constexpr int kShownFrames = 8; // of each stack, from the caller of the heap outwards

// Constant-initialised thread-locals of the executable: reading them from malloc never allocates.
inline constinit thread_local int markedScopes = 0;
inline constinit thread_local bool insideHook = false;

inline std::array<std::atomic<std::uint64_t>, kKinds> totals {};

// The distinct call stacks seen, each with the number of calls made from it.
struct KeptStack {
    HeapCall kind = HeapCall::Malloc;
    int depth = 0;
    void* frames[kStackDepth] = {};
    std::uint64_t calls = 0;
};
inline std::array<KeptStack, kKeptStacks> keptStacks {};
inline int keptCount = 0;
inline std::atomic_flag keptLock = ATOMIC_FLAG_INIT;

// When withinEnd is not 0, only calls with a return address in [withinBegin, withinEnd) on their stack count.
inline std::atomic<std::uintptr_t> withinBegin { 0 }, withinEnd { 0 };

inline bool stackIsCounted(void* const* frames, int depth) noexcept
{
    const auto end = withinEnd.load(std::memory_order_relaxed);
    if (end == 0)
        return true;
    const auto begin = withinBegin.load(std::memory_order_relaxed);
    for (int i = 0; i < depth; ++i) {
        const auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        if (address >= begin && address < end)
            return true;
    }
    return false;
}

inline void keep(const KeptStack& seen) noexcept
{
    const HeapCall kind = seen.kind;
    while (keptLock.test_and_set(std::memory_order_acquire)) {
    }
    bool found = false;
    for (int i = 0; i < keptCount && !found; ++i) {
        KeptStack& kept = keptStacks[i];
        if (kept.kind == kind && kept.depth == seen.depth
            && std::equal(kept.frames, kept.frames + kept.depth, seen.frames)) {
            ++kept.calls;
            found = true;
        }
    }
    if (!found && keptCount < kKeptStacks) {
        keptStacks[keptCount] = seen;
        keptStacks[keptCount++].calls = 1;
    }
    keptLock.clear(std::memory_order_release);
}

inline void note(HeapCall kind) noexcept
{
    if (markedScopes == 0 || insideHook)
        return;
    insideHook = true; // the unwinder below must not count itself
    KeptStack seen;
    seen.kind = kind;
    seen.depth = backtrace(seen.frames, kStackDepth);
    if (stackIsCounted(seen.frames, seen.depth)) {
        totals[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
        keep(seen);
    }
    insideHook = false;
}
} // namespace heap_detail

// Marks the current thread: its heap calls are counted while the scope lives. Scopes may nest.
class HeapCallScope {
public:
    HeapCallScope() noexcept { ++heap_detail::markedScopes; }
    ~HeapCallScope() { --heap_detail::markedScopes; }
    HeapCallScope(const HeapCallScope&) = delete;
    HeapCallScope& operator=(const HeapCallScope&) = delete;
};

// One distinct call stack of the counted calls, from the heap call outwards (the counter's own frames first).
struct HeapCallStack {
    HeapCall kind = HeapCall::Malloc;
    std::vector<void*> frames;
    std::uint64_t calls = 0;
};

// Totals over every marked thread since the last reset.
class HeapCallTally {
public:
    // From now on only calls made with a return address in [begin, end) on the stack count; (0, 0) counts all.
    // Not while a marked thread may call the heap.
    static void countOnlyWithin(std::uintptr_t begin, std::uintptr_t end) noexcept
    {
        heap_detail::withinBegin.store(begin);
        heap_detail::withinEnd.store(end);
    }

    // The distinct stacks counted since the last reset (at most 16). From an unmarked thread once the marked ones
    // are done.
    static std::vector<HeapCallStack> stacks()
    {
        std::vector<HeapCallStack> result;
        for (int i = 0; i < heap_detail::keptCount; ++i) {
            const auto& kept = heap_detail::keptStacks[i];
            result.push_back({ kept.kind, std::vector<void*>(kept.frames, kept.frames + kept.depth), kept.calls });
        }
        return result;
    }

    static std::uint64_t count(HeapCall kind) noexcept { return heap_detail::totals[static_cast<int>(kind)].load(); }

    // Not while a marked thread may call the heap.
    static void reset() noexcept
    {
        for (auto& total : heap_detail::totals)
            total.store(0);
        heap_detail::keptCount = 0;
    }

    static std::uint64_t total() noexcept
    {
        std::uint64_t sum = 0;
        for (const auto& value : heap_detail::totals)
            sum += value.load();
        return sum;
    }

    // "N heap calls (malloc a, free b, ...)" and the distinct call stacks with their counts. Call it from an
    // unmarked thread once the marked ones are done.
    static std::string describe()
    {
        static const char* const names[] = { "malloc", "free", "calloc", "realloc", "aligned" };
        std::ostringstream text;
        text << total() << " heap calls (";
        for (int k = 0; k < heap_detail::kKinds; ++k)
            text << (k ? ", " : "") << names[k] << ' ' << heap_detail::totals[k].load();
        text << ')';
        for (int i = 0; i < heap_detail::keptCount; ++i) {
            const auto& stack = heap_detail::keptStacks[i];
            text << "\n  " << stack.calls << " x " << names[static_cast<int>(stack.kind)] << " from:";
            char** symbols = backtrace_symbols(stack.frames, stack.depth);
            if (symbols == nullptr)
                continue;
            int first = 0; // the first frame past the counter's own
            for (int f = 0; f < stack.depth && f < 4; ++f)
                if (isCounterFrame(symbols[f]))
                    first = f + 1;
            for (int f = first; f < stack.depth && f < first + heap_detail::kShownFrames; ++f)
                text << "\n      " << demangled(symbols[f]);
            std::free(symbols);
        }
        if (heap_detail::keptCount == heap_detail::kKeptStacks)
            text << "\n  (more call stacks not kept)";
        return text.str();
    }

private:
    // backtrace_symbols writes "object(mangled+offset) [address]"; the mangled name may be missing.
    static std::string mangledName(const char* line)
    {
        const std::string text(line);
        const auto open = text.find('(');
        const auto plus = text.find('+', open);
        if (open == std::string::npos || plus == std::string::npos)
            return {};
        return text.substr(open + 1, plus - open - 1);
    }

    static bool isCounterFrame(const char* line)
    {
        static const char* const hooks[] = { "malloc", "free", "calloc", "realloc", "reallocarray",
                                             "memalign", "aligned_alloc", "posix_memalign", "valloc", "pvalloc" };
        const std::string name = mangledName(line);
        if (name.find("heap_detail") != std::string::npos)
            return true;
        for (const char* hook : hooks)
            if (name == hook)
                return true;
        return false;
    }

    static std::string demangled(const char* line)
    {
        const std::string name = mangledName(line);
        if (name.empty())
            return line;
        int status = 0;
        char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        if (status != 0 || readable == nullptr)
            return line;
        std::string result = readable;
        std::free(readable);
        return result;
    }
};

} // namespace velmora::test

#ifdef VELMORA_DEFINE_HEAP_CALL_COUNTER

#include <cerrno>
#include <malloc.h>

// glibc's own allocator, which the replacements below hand every call to.
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* pointer);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);
void* __libc_pvalloc(std::size_t size);
}

namespace {
// The unwinder loads its library on first use, which allocates: done once here, before anything is counted.
struct UnwinderWarmUp {
    UnwinderWarmUp()
    {
        void* frames[2];
        backtrace(frames, 2);
    }
} const unwinderWarmUp;
} // namespace

#define VELMORA_HEAP_HOOK extern "C" [[gnu::used, gnu::noinline]]

VELMORA_HEAP_HOOK void* malloc(std::size_t size) noexcept
{
    velmora::test::heap_detail::note(velmora::test::HeapCall::Malloc);
    return __libc_malloc(size);
}

// Freeing nothing touches no heap and is not counted.
VELMORA_HEAP_HOOK void free(void* pointer) noexcept
{
    if (pointer != nullptr)
        velmora::test::heap_detail::note(velmora::test::HeapCall::Free);
    __libc_free(pointer);
}

VELMORA_HEAP_HOOK void* calloc(std::size_t count, std::size_t size) noexcept
{
    velmora::test::heap_detail::note(velmora::test::HeapCall::Calloc);
    return __libc_calloc(count, size);
}

VELMORA_HEAP_HOOK void* realloc(void* pointer, std::size_t size) noexcept
{
    velmora::test::heap_detail::note(velmora::test::HeapCall::Realloc);
    return __libc_realloc(pointer, size);
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 26))
VELMORA_HEAP_HOOK void* reallocarray(void* pointer, std::size_t count, std::size_t size) noexcept
{
    velmora::test::heap_detail::note(velmora::test::HeapCall::Realloc);
    std::size_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes)) {
        errno = ENOMEM;
        return nullptr;
    }
    return __libc_realloc(pointer, bytes);
}
#endif

VELMORA_HEAP_HOOK void* memalign(std::size_t alignment, std::size_t size) noexcept
{
    velmora::test::heap_detail::note(velmora::test::HeapCall::Aligned);
    return __libc_memalign(alignment, size);
}

VELMORA_HEAP_HOOK void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    velmora::test::heap_detail::note(velmora::test::HeapCall::Aligned);
    return __libc_memalign(alignment, size);
}

VELMORA_HEAP_HOOK int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
{
    velmora::test::heap_detail::note(velmora::test::HeapCall::Aligned);
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0 || alignment == 0)
        return EINVAL;
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr)
        return ENOMEM;
    *result = pointer;
    return 0;
}

VELMORA_HEAP_HOOK void* valloc(std::size_t size) noexcept
{
    velmora::test::heap_detail::note(velmora::test::HeapCall::Aligned);
    return __libc_valloc(size);
}

VELMORA_HEAP_HOOK void* pvalloc(std::size_t size) noexcept
{
    velmora::test::heap_detail::note(velmora::test::HeapCall::Aligned);
    return __libc_pvalloc(size);
}

#undef VELMORA_HEAP_HOOK

#endif // VELMORA_DEFINE_HEAP_CALL_COUNTER
#endif // VELMORA_HEAP_CALLS_COUNTED
