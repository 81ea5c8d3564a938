#pragma once
// External data: named buffers (audio files, typed arrays) whose contents come from outside the patcher. A patcher
// declares them as `PatcherDataRef`s; the engine keeps one `ExternalDataRef` record per declared name, takes
// buffers from a client thread as queued `ExternalDataEvent`s and installs them on the audio thread at the start of
// a block. Every buffer the engine lets go of goes back, exactly once, through the release callback that came with
// it; a buffer the engine does not take is given back at once. The engine (Engine.h) owns the table.
//
// Threads: `ExternalDataRef` is touched only by the thread that holds the patcher (the audio thread, a patcher
// swap, the engine's destruction). Release callbacks run on that thread and must be short and never block.

#include <cstdint>
#include <functional>
#include <memory>

#include "runtime/String.h"
#include "runtime/Types.h"

namespace PRT {

// (name, buffer) of a buffer the engine no longer uses. May be empty.
using ExternalDataReleaseCallback = std::function<void(ExternalDataId, char*)>;

// A patcher's declaration of one external buffer, owned by the patcher.
struct PatcherDataRef {
    const char* name = nullptr; // a reference without a name gets no table entry
    const char* extraText1 = nullptr;
    const char* extraText2 = nullptr;
    std::uint64_t dataBytes = 0;
    std::uint64_t storageBytes = 0;
    char* data = nullptr;
    bool ownsData = false; // data came from the patcher's own malloc
    bool notExternal = false; // internal buffer: no table entry
    DataType type; // declared type; 0 accepts nothing
};

// One queued hand-over of a buffer, client thread -> audio thread.
struct ExternalDataEvent {
    std::shared_ptr<String> id;
    char* data = nullptr;
    std::uint64_t sizeInBytes = 0;
    DataType type;
    ExternalDataReleaseCallback releaseCallback;
};

class ExternalDataRef {
public:
    ExternalDataRef(std::int64_t index, PatcherDataRef* dataRef);

    // Installs a client's buffer in the patcher's reference; the buffer it replaces goes back to its own client.
    // Throws std::runtime_error when the record has no patcher reference.
    void update(char* data, std::uint64_t sizeInBytes, ExternalDataReleaseCallback callback);
    // Gives the client's buffer back (if the record holds one) and forgets it.
    void releaseClientBuffer();
    // Binds the record to a new patcher's reference of the same name; a client buffer that reference does not
    // hold is given back.
    void rebind(std::int64_t newIndex, PatcherDataRef* dataRef);

    std::int64_t index = 0;
    PatcherDataRef* _dataRef = nullptr;
    String id;
    String extraText1;
    String extraText2;
    // The client's buffer installed last, and the callback that came with it. Both are cleared when that buffer
    // is released, so a callback is only ever applied to the buffer it came with.
    char* lastData = nullptr;
    ExternalDataReleaseCallback releaseCallback;
};

} // namespace PRT
