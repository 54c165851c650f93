// SPDX-License-Identifier: LGPL-2.1-or-later
#include <new>

// The entry points are the only symbols the library exports (exports.map);
// hosts compile the header without any visibility markup.
#pragma GCC visibility push(default)
#include "zorvex/IMediaFile.h"
#pragma GCC visibility pop
#include "host/create_instance.h"
#include "host/ffmpeg_media_file.h"

#define ZORVEX_EXPORT __attribute__((visibility("default")))

using zorvex::CFFmpegMediaFile;

extern "C" {

ZORVEX_EXPORT IMediaFile* CreateInstance(const char16_t* path, IMediaFileListener* listener) {
  if (path == nullptr) return nullptr;
  try {
    return CFFmpegMediaFile::Create(path, listener, false);
  } catch (...) {
    return nullptr;
  }
}

ZORVEX_EXPORT IMediaFile* CreateInstanceEx(const CreateInstanceParams* params) {
  try {
    return zorvex::CreateInstanceFromParams(params);
  } catch (...) {
    return nullptr;
  }
}

ZORVEX_EXPORT void DestroyInstance(IMediaFile* instance) {
  if (instance == nullptr) return;
  // Nothing may leave the library: a failure here can only leak.
  try {
    static_cast<CFFmpegMediaFile*>(instance)->Destroy();
  } catch (...) {
  }
}

}  // extern "C"
