/*
 * Keeps a patcher's data reference pointing at the client buffer handed over last. It pairs that
 * buffer with its release callback, so `update` and `rebind` can hand the previous buffer back
 * before it is replaced. The reference's texts are copied into owned strings at construction.
 */
#include "runtime/ExternalDataRef.h"

#include <cstdlib>
#include <stdexcept>

namespace PRT {

namespace {
constexpr const char* kNoPatcherReference = "_dataRef must be non null";
}

// A null reference or null text yields an empty string. `rebind` refreshes the extra texts but
// never `id`.
ExternalDataRef::ExternalDataRef(std::int64_t index_, PatcherDataRef* dataRef)
    : index(index_), _dataRef(dataRef), id(dataRef && dataRef->name ? dataRef->name : ""),
      extraText1(dataRef && dataRef->extraText1 ? dataRef->extraText1 : ""),
      extraText2(dataRef && dataRef->extraText2 ? dataRef->extraText2 : "")
{
}

void ExternalDataRef::update(char* data, std::uint64_t sizeInBytes, ExternalDataReleaseCallback callback)
{
    if (_dataRef == nullptr)
        throw std::runtime_error(kNoPatcherReference);
    // Handing over the installed buffer again releases nothing; it now answers to the newest callback.
    if (lastData != data)
        releaseClientBuffer();
    // A buffer the patcher allocated itself is freed with std::free, except when the client hands
    // over that same pointer.
    if (_dataRef->ownsData && _dataRef->data != nullptr && _dataRef->data != data)
        std::free(_dataRef->data);
    _dataRef->data = data;
    _dataRef->dataBytes = sizeInBytes;
    _dataRef->storageBytes = sizeInBytes;
    // From here on the patcher's reference never frees the client's buffer itself; it goes back
    // only through the callback.
    _dataRef->ownsData = false;
    lastData = data;
    // The callback is replaced even when `data` is the buffer already installed.
    releaseCallback = std::move(callback);
}

void ExternalDataRef::releaseClientBuffer()
{
    if (releaseCallback && lastData != nullptr) {
        // Cleared first: whatever the callback does, this buffer is never given back twice.
        ExternalDataReleaseCallback callback = std::move(releaseCallback);
        char* buffer = lastData;
        releaseCallback = nullptr;
        lastData = nullptr;
        callback(id.c_str(), buffer);
        return;
    }
    // With no callback or no buffer, both are simply forgotten and nothing is called.
    releaseCallback = nullptr;
    lastData = nullptr;
}

void ExternalDataRef::rebind(std::int64_t newIndex, PatcherDataRef* dataRef)
{
    // Example: if the new reference's `data` already equals `lastData`, the buffer and its
    // callback stay with the record unreleased.
    if (lastData != nullptr && lastData != dataRef->data)
        releaseClientBuffer();
    index = newIndex;
    _dataRef = dataRef;
    extraText1 = String(dataRef->extraText1 ? dataRef->extraText1 : "");
    extraText2 = String(dataRef->extraText2 ? dataRef->extraText2 : "");
}

} // namespace PRT
