// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/instance_registry.h"

#include <cstdint>

#include "runtime/worker_interfaces.h"
#include "runtime/log.h"

namespace zorvex {

namespace {
thread_local DemuxerInterface* currentLogOwner = nullptr;
}  // namespace

DemuxerInterface* CurrentLogOwner() { return currentLogOwner; }

LogOwnerScope::LogOwnerScope(DemuxerInterface* owner) : previous(currentLogOwner) {
  currentLogOwner = owner;
}

LogOwnerScope::~LogOwnerScope() { currentLogOwner = previous; }

InstanceRegistry& InstanceRegistry::Get() {
  static InstanceRegistry* registry =
      new InstanceRegistry();  // never destroyed: outlives late loggers
  return *registry;
}

void InstanceRegistry::Register(DemuxerInterface* instance, std::weak_ptr<void> keepAlive) {
  const bool owned = keepAlive.owner_before(std::weak_ptr<void>{}) ||
                     std::weak_ptr<void>{}.owner_before(keepAlive);
  ExclusiveHold hold(lock);
  instances[instance] = Entry{std::move(keepAlive), owned};
}

void InstanceRegistry::Unregister(DemuxerInterface* instance) {
  ExclusiveHold hold(lock);
  instances.erase(instance);
}

void InstanceRegistry::Dispatch(unsigned level, const char16_t* text) {
  int code;
  if (level == 0) {
    code = 2;
  } else if (level == 1) {
    code = 3;
  } else {
    return;
  }
  // Declared first so it is released last, after the hold: dropping the last
  // reference destroys the instance, which unregisters.
  std::shared_ptr<void> keep;
  DemuxerInterface* target = nullptr;
  {
    SharedHold hold(lock);
    if (instances.empty()) return;
    auto it = instances.begin();
    if (DemuxerInterface* owner = currentLogOwner) {
      it = instances.find(owner);
      // Its instance is gone: the line is not another instance's to show.
      if (it == instances.end()) return;
    }
    const auto& [found, entry] = *it;
    if (!entry.owned) {
      found->OnDemuxerEvent(code, reinterpret_cast<intptr_t>(text), 0);
      return;
    }
    keep = entry.keepAlive.lock();
    if (keep == nullptr) return;  // its destruction has begun; the line is dropped
    target = found;
  }
  target->OnDemuxerEvent(code, reinterpret_cast<intptr_t>(text), 0);
}

void RegisterInstance(DemuxerInterface* instance, std::weak_ptr<void> keepAlive) {
  InstanceRegistry::Get().Register(instance, std::move(keepAlive));
}
void UnregisterInstance(DemuxerInterface* instance) {
  InstanceRegistry::Get().Unregister(instance);
}
void DispatchLog(unsigned level, const char16_t* text) {
  InstanceRegistry::Get().Dispatch(level, text);
}

}  // namespace zorvex
