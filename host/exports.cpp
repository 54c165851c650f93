#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

// The entry points are the only symbols the library exports (exports.map);
// hosts compile the header without any visibility markup.
#pragma GCC visibility push(default)
#include "host/IMediaFile.h"
#pragma GCC visibility pop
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
  // Only fields the caller's size covers whole are read; the rest stay null.
  CreateInstanceParams record{};
  if (params != nullptr) {
    size_t n = std::min<size_t>(params->size, sizeof(CreateInstanceParams));
    if (n >= offsetof(CreateInstanceParams, path) + sizeof record.path) record.path = params->path;
    if (n >= offsetof(CreateInstanceParams, listener) + sizeof record.listener) {
      record.listener = params->listener;
    }
  }
  if (record.path == nullptr || record.listener == nullptr) return nullptr;
  try {
    return CFFmpegMediaFile::Create(record.path, record.listener, true);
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
