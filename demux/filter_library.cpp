// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/filter_library.h"

#include <dlfcn.h>

namespace zorvex {

namespace {

// Binds FFmpeg's filter functions at run time: Load opens the library and fills the table through
// Bind, and LoadFilterLibrary hands the table out only when every name was found, else the reason.
struct Loaded {
  FilterLibrary table{};
  bool ok = false;
  std::string error;
};

template <typename Function>
bool Bind(void* handle, const char* name, Function* slot, std::string* error) {
  // Drops any older error, so the dlerror after a failed dlsym speaks of this name.
  dlerror();
  *slot = reinterpret_cast<Function>(dlsym(handle, name));
  if (*slot != nullptr) return true;
  // Kept in a variable because reading the message clears it: a second call would return null.
  const char* why = dlerror();
  *error = std::string(kFilterLibraryFile) + " has no " + name + (why != nullptr ? ": " : "") +
           (why != nullptr ? why : "");
  return false;
}

Loaded Load() {
  Loaded l;
  // Local: its symbols stay out of the process's namespace, where a host's
  // own FFmpeg may live.
  void* handle = dlopen(kFilterLibraryFile, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    l.error = why != nullptr ? why : std::string(kFilterLibraryFile) + " cannot be loaded";
    return l;
  }
  FilterLibrary& t = l.table;
#define ZORVEX_BIND(fn) Bind(handle, #fn, &t.fn, &l.error)
  // The chain stops at the first missing name, so the error tells that one and later slots stay
  // null.
  l.ok = ZORVEX_BIND(avfilter_get_by_name) && ZORVEX_BIND(avfilter_graph_alloc) &&
         ZORVEX_BIND(avfilter_graph_create_filter) && ZORVEX_BIND(avfilter_graph_parse_ptr) &&
         ZORVEX_BIND(avfilter_graph_config) && ZORVEX_BIND(avfilter_graph_free) &&
         ZORVEX_BIND(avfilter_inout_alloc) && ZORVEX_BIND(avfilter_inout_free) &&
         ZORVEX_BIND(av_buffersrc_add_frame) && ZORVEX_BIND(av_buffersink_get_frame);
#undef ZORVEX_BIND
  // The handle stays open, since the table's pointers lead into the library.
  return l;
}

}  // namespace

const FilterLibrary* LoadFilterLibrary(std::string* error) {
  // A failure is kept too: later calls get the same error without another attempt.
  static const Loaded loaded = Load();  // once, thread-safe
  if (!loaded.ok && error != nullptr) *error = loaded.error;
  return loaded.ok ? &loaded.table : nullptr;
}

}  // namespace zorvex
