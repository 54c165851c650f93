// SPDX-License-Identifier: LGPL-2.1-or-later
// Loads libzorvex.so with dlopen, the way a host does, and resolves the exports.
#pragma once

#include <string>

#include "zorvex/IMediaFile.h"
#include "tools/zorvex/options.h"

namespace zorvex::tool {

class Library {
 public:
  // path empty: libzorvex.so beside this executable, else the loader's search.
  bool Load(const std::string& path, std::string* error);
  // With the choices of `tracks` when given.
  IMediaFile* Create(const std::u16string& media, IMediaFileListener* listener,
                     const TrackOptions* tracks = nullptr) const;
  void Destroy(IMediaFile* instance) const { destroy_(instance); }
  // zorvex_version() of the loaded library; 0 for one without it.
  uint32_t Version() const { return version_ != nullptr ? version_() : 0; }

  // The handle is never closed: a worker the library had to detach after its
  // stop deadline may still run its code.
 private:
  void* handle_ = nullptr;
  CreateInstanceExFn createEx_ = nullptr;
  DestroyInstanceFn destroy_ = nullptr;
  ZorvexVersionFn version_ = nullptr;
};

// Directory of the running executable, with a trailing '/'.
std::string ExecutableDir();

// The bundled sample: the installed copy beside the tool, else the source tree's.
std::string DefaultSample();

}  // namespace zorvex::tool
