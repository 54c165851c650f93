#include "host/create_instance.h"

#include <algorithm>
#include <cstddef>
#include <utility>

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
  if (covers(offsetof(CreateInstanceParams, audioTrack), sizeof record.audioTrack)) {
    record.audioTrack = params->audioTrack;
  }
  if (covers(offsetof(CreateInstanceParams, subtitleSource), sizeof record.subtitleSource)) {
    record.subtitleSource = params->subtitleSource;
  }
  if (covers(offsetof(CreateInstanceParams, subtitleTrack), sizeof record.subtitleTrack)) {
    record.subtitleTrack = params->subtitleTrack;
  }
  if (covers(offsetof(CreateInstanceParams, subtitlePath), sizeof record.subtitlePath)) {
    record.subtitlePath = params->subtitlePath;
  }
  if (covers(offsetof(CreateInstanceParams, subtitleOutline), sizeof record.subtitleOutline)) {
    record.subtitleOutline = params->subtitleOutline;
  }
  return record;
}

CFFmpegMediaFile* CreateInstanceFromParams(const CreateInstanceParams* params) {
  const CreateInstanceParams record = ReadCreateInstanceParams(params);
  if (record.path == nullptr || record.listener == nullptr) return nullptr;
  // Copied first: a choice that cannot be copied leaves no instance behind.
  TrackChoice choice;
  choice.audioTrack = record.audioTrack;
  choice.subtitleSource = record.subtitleSource;
  choice.subtitleTrack = record.subtitleTrack;
  if (record.subtitlePath != nullptr) choice.subtitlePath = record.subtitlePath;
  choice.subtitleOutline = record.subtitleOutline;
  CFFmpegMediaFile* instance = CFFmpegMediaFile::Create(record.path, record.listener, true);
  instance->SetTrackChoice(std::move(choice));
  // Counts beyond any machine are cut by the Demuxer; a huge unsigned one
  // must not turn negative on the way.
  const uint32_t threads = std::min<uint32_t>(record.decoderThreads, 1024);
  instance->Workers().demuxer->SetDecoderThreads(static_cast<int>(threads));
  return instance;
}

}  // namespace zorvex
