// SPDX-License-Identifier: LGPL-2.1-or-later
// The process-wide set of live instances, ordered by address. A log line goes
// to the instance this thread works for (LogOwnerScope: an instance's worker
// threads and its operations set it); a line with no instance behind it goes
// to the first one, and one whose instance has left the registry is dropped. The registry exists before the first instance and after the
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
  // Delivers text as code 2 (level 0) or 3 (level 1) to the current thread's
  // log owner, or with none to the first instance.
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

// The instance the lines of this thread belong to, or null.
DemuxerInterface* CurrentLogOwner();

// Makes owner the current thread's log owner for its scope (null: none), and
// puts the previous one back after.
class LogOwnerScope {
 public:
  explicit LogOwnerScope(DemuxerInterface* owner);
  ~LogOwnerScope();
  LogOwnerScope(const LogOwnerScope&) = delete;
  LogOwnerScope& operator=(const LogOwnerScope&) = delete;

 private:
  DemuxerInterface* const previous;
};

}  // namespace zorvex
