// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/create_instance.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"
#include "runtime/cpu_features.h"

namespace zorvex {

CreateInstanceParams ReadCreateInstanceParams(const CreateInstanceParams* params) {
  CreateInstanceParams record{};
  if (params == nullptr) return record;
  const size_t n = std::min<size_t>(params->size, sizeof(CreateInstanceParams));
  record.size = static_cast<uint32_t>(n);
  // A field is copied only when the caller's size covers it whole.
  auto copy = [&](auto CreateInstanceParams::*field) {
    const size_t offset = static_cast<size_t>(reinterpret_cast<const char*>(&(record.*field)) -
                                              reinterpret_cast<const char*>(&record));
    if (n >= offset + sizeof(record.*field)) record.*field = params->*field;
  };
  copy(&CreateInstanceParams::path);
  copy(&CreateInstanceParams::listener);
  copy(&CreateInstanceParams::decoderThreads);
  copy(&CreateInstanceParams::audioTrack);
  copy(&CreateInstanceParams::subtitleSource);
  copy(&CreateInstanceParams::subtitleTrack);
  copy(&CreateInstanceParams::subtitlePath);
  copy(&CreateInstanceParams::subtitleOutline);
  copy(&CreateInstanceParams::exactSeek);
  copy(&CreateInstanceParams::pictureDetails);
  copy(&CreateInstanceParams::audioSampleRate);
  copy(&CreateInstanceParams::stateEvents);
  copy(&CreateInstanceParams::anyExtension);
  copy(&CreateInstanceParams::hdrPassthrough);
  copy(&CreateInstanceParams::subtitleStyle);
  copy(&CreateInstanceParams::freeRunning);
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
  choice.subtitleStyle = record.subtitleStyle;
  CFFmpegMediaFile* instance = CFFmpegMediaFile::Create(record.path, record.listener, true);
  instance->SetTrackChoice(std::move(choice));
  instance->SetExactSeek(record.exactSeek != 0);
  instance->SetAnyExtension(record.anyExtension != 0);
  instance->SetFixedSampleRate(record.audioSampleRate);
  instance->SetStateEvents(record.stateEvents != 0);
  instance->SetPictureDetails(record.pictureDetails != 0);
  instance->SetFreeRunning(record.freeRunning != 0);
  // Counts beyond any machine are cut by the Demuxer; a huge unsigned one
  // must not turn negative on the way.
  uint32_t threads = std::min<uint32_t>(record.decoderThreads, 1024);
  // Free-running, the automatic count is the cores: a count chosen to keep
  // up with real time would leave the rest idle.
  if (threads == 0 && record.freeRunning != 0) threads = static_cast<uint32_t>(UsableCores());
  instance->Workers().demuxer->SetDecoderThreads(static_cast<int>(threads));
  instance->Workers().demuxer->SetHdrPassthrough(record.hdrPassthrough == 1);
  return instance;
}

}  // namespace zorvex
