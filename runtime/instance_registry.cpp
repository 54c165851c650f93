#include "runtime/instance_registry.h"

#include <cstdint>

#include "pipeline/interfaces.h"
#include "runtime/log.h"

namespace zorvex {

InstanceRegistry& InstanceRegistry::Get() {
  static InstanceRegistry* registry = new InstanceRegistry();  // never destroyed: outlives late loggers
  return *registry;
}

void InstanceRegistry::Register(DemuxerInterface* instance) {
  ExclusiveHold hold(lock);
  instances.insert(instance);
}

void InstanceRegistry::Unregister(DemuxerInterface* instance) {
  ExclusiveHold hold(lock);
  instances.erase(instance);
}

void InstanceRegistry::Dispatch(unsigned level, const char16_t* text) {
  SharedHold hold(lock);
  if (instances.empty()) return;
  int code;
  if (level == 0) {
    code = 2;
  } else if (level == 1) {
    code = 3;
  } else {
    return;
  }
  (*instances.begin())->OnDemuxerEvent(code, reinterpret_cast<intptr_t>(text), 0);
}

void RegisterInstance(DemuxerInterface* instance) { InstanceRegistry::Get().Register(instance); }
void UnregisterInstance(DemuxerInterface* instance) { InstanceRegistry::Get().Unregister(instance); }
void DispatchLog(unsigned level, const char16_t* text) { InstanceRegistry::Get().Dispatch(level, text); }

}  // namespace zorvex
