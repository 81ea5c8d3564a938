// The engine's table of external data references: buffers a client hands to a named reference of the patcher are
// queued, installed by the audio thread at the next block start, and given back through their release callback
// when a later buffer, a patcher swap or the engine's end lets go of them.
#include "runtime/Engine.h"

#include <memory>
#include <utility>

namespace PRT {

void Engine::setExternalData(ExternalDataId id, char* data, std::uint64_t sizeInBytes, DataType type,
                             ExternalDataReleaseCallback releaseCallback)
{
    const String name(id ? id : "");
    const auto found = _dataRefsByName.find(name);
    const bool accepted = found != _dataRefsByName.end() && found->second->_dataRef != nullptr && found->second->_dataRef->type.type != DataType::Untyped && found->second->_dataRef->type.type == type.type;
    if (accepted) {
        ExternalDataEvent event { std::make_shared<String>(name), data, sizeInBytes, type, releaseCallback };
        if (_externalDataEvents.enqueue(event))
            return;
    }
    // Not taken: the buffer goes straight back to its owner rather than being lost.
    if (releaseCallback && data != nullptr)
        releaseCallback(name.c_str(), data);
}

void Engine::beginProcessDataRefs()
{
    ExternalDataEvent event;
    while (_externalDataEvents.tryDequeue(event)) {
        const auto found = _dataRefsByName.find(*event.id);
        if (found == _dataRefsByName.end()) {
            // The reference went away with a swap: the buffer goes back at once.
            if (event.releaseCallback && event.data != nullptr)
                event.releaseCallback(event.id->c_str(), event.data);
            continue;
        }
        ExternalDataRef& record = *found->second;
        record.update(event.data, event.sizeInBytes, std::move(event.releaseCallback));
        record._dataRef->type = event.type;
        PatcherEventTarget* parent = nullptr;
        if (EngineLink* link = engineLinkOf(&getPatcher()))
            parent = link->parent;
        scheduleEvent(DataRefEvent { record.index, getCurrentTime(), DataRefEvent::Updated, parent });
    }
}

void Engine::endProcessDataRefs() {}

const char* Engine::getExternalDataId(std::size_t index) const noexcept
{
    return index < _dataRefsByIndex.size() ? _dataRefsByIndex[index]->id.c_str() : "";
}

void Engine::rebuildDataRefTable()
{
    PatcherInterface& patcher = getPatcher();
    const std::size_t count = patcher.getNumExternalDataRefs();
    for (auto& entry : _dataRefsByName)
        entry.second->_dataRef = nullptr;
    _dataRefsByIndex.clear();
    _dataRefsByIndex.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        PatcherDataRef* ref = patcher.getExternalDataRef(i);
        if (ref == nullptr || ref->notExternal || ref->name == nullptr)
            continue;
        const String name(ref->name);
        auto found = _dataRefsByName.find(name);
        if (found != _dataRefsByName.end()) {
            found->second->rebind(static_cast<std::int64_t>(i), ref);
        } else {
            auto record = std::make_shared<ExternalDataRef>(static_cast<std::int64_t>(i), ref);
            record->lastData = ref->data;
            found = _dataRefsByName.emplace(name, std::move(record)).first;
        }
        _dataRefsByIndex.push_back(found->second.get());
    }
    for (auto it = _dataRefsByName.begin(); it != _dataRefsByName.end();) {
        if (it->second->_dataRef == nullptr) {
            it->second->releaseClientBuffer();
            it = _dataRefsByName.erase(it);
        } else {
            ++it;
        }
    }
}

void Engine::releaseQueuedDataEvents()
{
    ExternalDataEvent event;
    while (_externalDataEvents.tryDequeue(event))
        if (event.releaseCallback && event.data != nullptr)
            event.releaseCallback(event.id->c_str(), event.data);
}

} // namespace PRT
