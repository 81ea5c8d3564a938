#pragma once
// Captures a patcher's preset without touching the heap, so that a state save can be taken on the audio thread
// between two blocks. The patcher writes into `root()` as into any state; every call lands in storage reserved
// beforehand (keys and texts copied into a character arena, numbers into a number arena). The caller's thread then
// builds the real PatcherState from the record with `copyTo`, which replays the calls in their order, so the
// result is exactly what the patcher would have written into a PatcherState directly.
//
// When the reserved storage is too small, or the patcher writes a kind the record does not take (owned objects,
// typed buffers, data blocks and records, lists of sub-states), `complete()` is false: the caller grows the
// record (`grow`, off the audio thread) and records again, or falls back to writing a PatcherState directly.
//
// Threads: one thread at a time. `record` and the calls made through `root()` never allocate, lock or throw;
// construction, `grow` and `copyTo` allocate and belong on the caller's thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/PatcherState.h"

namespace PRT {

class PresetRecorder {
public:
    // How much each arena holds; `grow` doubles all of them.
    struct Capacity {
        std::size_t states = 64; // nested states, the root included
        std::size_t values = 256; // entries of every kind
        std::size_t characters = 8192; // keys and texts, terminators included
        std::size_t numbers = 1024; // values of number lists
    };

    explicit PresetRecorder(Capacity capacity);
    PresetRecorder() : PresetRecorder(Capacity {}) {}
    ~PresetRecorder();
    PresetRecorder(const PresetRecorder&) = delete;
    PresetRecorder& operator=(const PresetRecorder&) = delete;

    // Forgets the previous record and returns the state to write into. Raw buffers a previous record took and
    // never handed on are freed here: call it where freeing is allowed (the record starts empty after `copyTo`).
    PatcherStateInterface& begin() noexcept;
    // The state being written; valid until the next `begin`.
    PatcherStateInterface& root() noexcept;
    // Everything written since `begin` was recorded.
    bool complete() const noexcept { return !overflowed && !unsupported; }
    // Whether a bigger record would hold it (false when the patcher wrote a kind the record does not take).
    bool wouldFitLarger() const noexcept { return !unsupported; }
    void grow();
    // Replays the record into `state` (normally new and empty). Raw buffers pass to `state`.
    void copyTo(PatcherState& state);

private:
    class Node;
    enum class Kind : std::uint8_t { SubState,
                                     Float,
                                     Double,
                                     UInt32,
                                     UInt64,
                                     Bool,
                                     String,
                                     List,
                                     Pointer,
                                     ObjectPointer,
                                     RawBuffer };
    struct Entry {
        std::size_t state = 0; // the nested state it belongs to
        std::size_t key = 0; // offset of its key in the character arena
        Kind kind = Kind::Double;
        union {
            double number;
            float single;
            std::uint32_t u32;
            std::uint64_t u64;
            bool flag;
            void* pointer;
            std::size_t child; // SubState: the nested state's index
            std::size_t offset; // String: character offset; List: number offset
        };
        std::size_t count = 0; // List: how many numbers
    };

    void allocate(Capacity capacity);
    void freeUntakenBuffers() noexcept;
    // A raw buffer the record could not keep: freed at the next `begin`, not here on the audio thread.
    void pendingFree(void* buffer) noexcept;
    // Each returns false (and marks the record incomplete) when its arena is full.
    bool copyText(const char* text, std::size_t& offset) noexcept;
    Entry* add(std::size_t state, const char* key, Kind kind) noexcept;
    PatcherStateInterface& subState(std::size_t state, const char* key) noexcept;
    const char* text(std::size_t offset) const noexcept { return characters.data() + offset; }

    Capacity capacity;
    std::vector<std::unique_ptr<Node>> states;
    std::vector<Entry> entries;
    std::vector<char> characters;
    std::vector<double> numbers;
    std::vector<void*> untaken;
    // Absorbs what is written where the record has no room or takes no such kind.
    PatcherStateDummy sink;
    std::size_t stateCount = 0, entryCount = 0, characterCount = 0, numberCount = 0;
    bool overflowed = false;
    bool unsupported = false;
};

} // namespace PRT
