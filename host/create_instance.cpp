#include "host/create_instance.h"

#include <algorithm>
#include <cstddef>

#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"

namespace zorvex {

CreateInstanceParams ReadCreateInstanceParams(const CreateInstanceParams* params) {
  CreateInstanceParams record{};
  if (params == nullptr) return record;
  const size_t n = std::min<size_t>(params->size, sizeof(CreateInstanceParams));
  auto covers = [n](size_t offset, size_t width) { return n >= offset + width; };
  record.size = static_cast<uint32_t>(n);
  if (covers(offsetof(CreateInstanceParams, path), sizeof record.path)) record.path = params->path;
  if (covers(offsetof(CreateInstanceParams, listener), sizeof record.listener)) {
    record.listener = params->listener;
  }
  if (covers(offsetof(CreateInstanceParams, decoderThreads), sizeof record.decoderThreads)) {
    record.decoderThreads = params->decoderThreads;
  }
  return record;
}

CFFmpegMediaFile* CreateInstanceFromParams(const CreateInstanceParams* params) {
  const CreateInstanceParams record = ReadCreateInstanceParams(params);
  if (record.path == nullptr || record.listener == nullptr) return nullptr;
  CFFmpegMediaFile* instance = CFFmpegMediaFile::Create(record.path, record.listener, true);
  // Counts beyond any machine are cut by the Demuxer; a huge unsigned one
  // must not turn negative on the way.
  const uint32_t threads = std::min<uint32_t>(record.decoderThreads, 1024);
  instance->Workers().demuxer->SetDecoderThreads(static_cast<int>(threads));
  return instance;
}

}  // namespace zorvex
