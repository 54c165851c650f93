// SPDX-License-Identifier: LGPL-2.1-or-later
// What the bench hosts share: libzorvex.so loaded as a host loads it
// (dlopen, ZORVEX_LIBRARY_PATH set by bench/CMakeLists.txt), a listener that
// hears the end and counts pictures, and one instance opened on a file.
#pragma once

#include <dlfcn.h>

#include <atomic>
#include <string>

#include "zorvex/IMediaFile.h"

namespace bench {

class EndListener : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t, intptr_t, intptr_t, intptr_t) override {
    if (event == kEventPicture) pictures.fetch_add(1, std::memory_order_relaxed);
    if (event == kEventEndOfStream || event == kEventOpenFailed) ended = true;
    return 0;
  }
  std::atomic<bool> ended{false};
  std::atomic<long> pictures{0};
};

// One instance made by CreateInstanceEx from `params` (its size, path and
// listener are filled in here) on `media`, an ASCII path, and opened.
// Closed and destroyed by Finish or at the end of its scope.
class HostedFile {
 public:
  HostedFile(const char* media, IMediaFileListener* listener, CreateInstanceParams params = {}) {
    void* lib = dlopen(ZORVEX_LIBRARY_PATH, RTLD_NOW);
    if (lib == nullptr) return;
    auto createEx = reinterpret_cast<CreateInstanceExFn>(dlsym(lib, "CreateInstanceEx"));
    destroy = reinterpret_cast<DestroyInstanceFn>(dlsym(lib, "DestroyInstance"));
    if (createEx == nullptr || destroy == nullptr) return;
    const std::string utf8 = media;
    const std::u16string path(utf8.begin(), utf8.end());
    params.size = sizeof params;
    params.path = path.c_str();
    params.listener = listener;
    file = createEx(&params);
    opened = file != nullptr && file->Open() == 1;
  }
  ~HostedFile() { Finish(); }
  HostedFile(const HostedFile&) = delete;
  HostedFile& operator=(const HostedFile&) = delete;

  // False: the library, the instance or its Open failed.
  explicit operator bool() const { return opened; }
  IMediaFile* operator->() const { return file; }

  void Finish() {
    if (file == nullptr) return;
    if (opened) file->Close();
    destroy(file);
    file = nullptr;
  }

 private:
  DestroyInstanceFn destroy = nullptr;
  IMediaFile* file = nullptr;
  bool opened = false;
};

}  // namespace bench
