// The engine's registry of parameter-event interfaces: which kind of interface a client gets, and how asynchronous
// ones, made and destroyed on client threads, join and leave the dispatch list that the audio thread walks without a
// lock (requests through a queue that only the patcher's holder applies; the engine keeps each implementation alive
// until the audio thread has let go of it).
#include "runtime/Engine.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/ParameterInterfaceAsync.h"
#include "runtime/ParameterInterfaceSync.h"

namespace PRT {

ParameterEventInterfaceUniquePtr Engine::createParameterInterface(ParameterInterfaceType type, EventHandler* handler)
{
    switch (type) {
    case ParameterInterfaceType::AsyncSingleProducer:
    case ParameterInterfaceType::AsyncMultiProducer:
        return std::make_unique<ParameterInterfaceAsync>(*this, handler, type);
    case ParameterInterfaceType::Trigger:
        return std::make_unique<ParameterInterfaceTrigger>(*this, handler);
    case ParameterInterfaceType::Sync:
        break;
    }
    return std::make_unique<ParameterInterfaceSync>(*this, handler);
}

void Engine::registerAsyncInterface(std::shared_ptr<ParameterEventInterfaceImpl> implementation)
{
    std::vector<std::shared_ptr<ParameterEventInterfaceImpl>> pruned; // destroyed after the lock is released
    std::lock_guard<std::mutex> lock(_interfacesMutex);
    auto kept = std::stable_partition(_registeredAsyncInterfaces.begin(), _registeredAsyncInterfaces.end(),
                                      [](const auto& entry) { return entry->isRegistered(); });
    std::move(kept, _registeredAsyncInterfaces.end(), std::back_inserter(pruned));
    _registeredAsyncInterfaces.erase(kept, _registeredAsyncInterfaces.end());
    _registeredAsyncInterfaces.push_back(std::move(implementation));
}

// Room is promised by whoever holds the patcher, and only then is the request queued: every AddInterface in the
// queue has its room. When the list must move to larger storage, that storage is allocated here and the old one is
// freed here, on the registering thread, whichever thread makes the move.
void Engine::admitAsyncInterface(ParameterEventInterfaceImpl& implementation, PatcherTask firstRead, void* context)
{
    struct Admission {
        PatcherTask firstRead = nullptr;
        void* context = nullptr;
        bool read = false;
        bool roomPromised = false;
        std::size_t needed = 0;
        std::vector<ParameterEventInterfaceImpl*> storage;
    } admission;
    admission.firstRead = firstRead;
    admission.context = context;
    const PatcherTask admit = [](Engine& engine, void* state) {
        Admission& a = *static_cast<Admission*>(state);
        if (!a.read) {
            a.firstRead(engine, a.context);
            a.read = true;
        }
        a.roomPromised = engine.promiseDispatchRoom(a.storage, a.needed);
    };
    // When refused (asked on the audio thread while another thread holds the patcher) the values stay unread and
    // no room is promised; the request is queued all the same and takes spare room if the list has any.
    while (runWithPatcher(admit, &admission) && !admission.roomPromised)
        admission.storage.reserve(2 * admission.needed); // doubling, as a vector grows
    queueInterfaceRequest({ ServiceNotificationType::AddInterface, &implementation });
}

std::size_t Engine::keepAliveCount()
{
    std::lock_guard<std::mutex> lock(_interfacesMutex);
    return _registeredAsyncInterfaces.size();
}

void Engine::queueInterfaceRequest(const ServiceNotification& notification)
{
    std::lock_guard<std::mutex> lock(_registrationMutex);
    _interfaceRequests.enqueue(notification);
}

void Engine::applyInterfaceRequests()
{
    ServiceNotification request;
    while (_interfaceRequests.tryDequeue(request)) {
        if (request.interface == nullptr)
            continue;
        switch (request.type) {
        case ServiceNotificationType::AddInterface:
            appendPromisedInterface(*request.interface);
            break;
        case ServiceNotificationType::RemoveInterface:
            removeInterface(*request.interface);
            request.interface->clearRegistered();
            break;
        }
    }
}

} // namespace PRT
