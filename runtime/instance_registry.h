// The process-wide set of live instances, ordered by address. Log lines go to
// the first one. The registry exists before the first instance and after the
// last (a function-local static). Lock order: the registry lock is taken
// before any instance's listener lock.
#pragma once

#include <set>

#include "runtime/read_write_lock.h"

namespace zorvex {

class DemuxerInterface;

class InstanceRegistry {
 public:
  static InstanceRegistry& Get();

  void Register(DemuxerInterface* instance);
  void Unregister(DemuxerInterface* instance);
  // Delivers text to the first instance as code 2 (level 0) or 3 (level 1).
  void Dispatch(unsigned level, const char16_t* text);

 private:
  InstanceRegistry() = default;
  std::set<DemuxerInterface*> instances;  // guarded by lock
  ReadWriteLock lock;
};

// The instance passes the address of its DemuxerInterface base; all instances
// share the base's offset, so the order is the order of the objects.
void RegisterInstance(DemuxerInterface* instance);
void UnregisterInstance(DemuxerInterface* instance);

}  // namespace zorvex
