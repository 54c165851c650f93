// The process-wide set of live instances, ordered by address. Log lines go to
// the first one. The registry exists before the first instance and after the
// last (a function-local static). An instance registered with a keep-alive
// token is called outside the registry lock, holding the token, so its
// listener may create or destroy instances (destroying unregisters, which
// needs the lock exclusively). One registered without a token is called under
// the shared lock: its owner's Unregister waits for the call to end.
#pragma once

#include <map>
#include <memory>

#include "runtime/read_write_lock.h"

namespace zorvex {

class DemuxerInterface;

class InstanceRegistry {
 public:
  static InstanceRegistry& Get();

  void Register(DemuxerInterface* instance, std::weak_ptr<void> keepAlive = {});
  void Unregister(DemuxerInterface* instance);
  // Delivers text to the first instance as code 2 (level 0) or 3 (level 1).
  void Dispatch(unsigned level, const char16_t* text);

 private:
  InstanceRegistry() = default;
  struct Entry {
    std::weak_ptr<void> keepAlive;
    bool owned = false;  // keepAlive was given
  };
  std::map<DemuxerInterface*, Entry> instances;  // guarded by lock
  ReadWriteLock lock;
};

// The instance passes the address of its DemuxerInterface base; all instances
// share the base's offset, so the order is the order of the objects.
void RegisterInstance(DemuxerInterface* instance, std::weak_ptr<void> keepAlive = {});
void UnregisterInstance(DemuxerInterface* instance);

}  // namespace zorvex
