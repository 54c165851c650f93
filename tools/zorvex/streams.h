// SPDX-License-Identifier: LGPL-2.1-or-later
// The streams of a media file as FFmpeg sees them, and which of them the
// library plays. `zorvex probe` prints them; a choice of track builds on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/zorvex/options.h"

namespace zorvex::tool {

struct StreamEntry {
  int index = 0;
  std::string kind;      // "video", "audio", "subtitle", "data", "attachment", "unknown"
  std::string codec;     // FFmpeg's codec name ("h264", "av1", "mp3")
  std::string decoder;   // the decoder FFmpeg would pick, "" when it has none
  std::string language;  // the "language" tag, "" when absent
  bool isDefault = false;
  int width = 0, height = 0;         // video
  std::string frameRate;             // video: "num/den", "" when unknown
  std::string sampleAspectRatio;     // video: "num:den", "" when unknown
  int sampleRate = 0, channels = 0;  // audio
  std::string title;                 // the "title" tag (UTF-8, invalid bytes as U+FFFD), "" when absent
  std::string channelLayout;         // audio: FFmpeg's layout name ("stereo", "5.1"), "" when unknown
  std::string pixelFormat;           // video: FFmpeg's pixel format name, "" when unknown
  int bitDepth = 0;                  // video: bits per sample of the pixel format; audio: of a raw sample; 0 unknown
  int64_t bitRate = 0;               // bits per second the file declares, 0 when it declares none
  bool hasStartTime = false;
  int64_t startTimeMs = 0;           // the stream's first time stamp, when hasStartTime
  bool attachedPicture = false;      // a cover picture, not a video
};

struct StreamListing {
  bool opened = false;
  std::string formatName, formatLongName;  // the container, as FFmpeg names it
  int64_t fileDurationMs = -1;             // the container's duration, -1 when unknown
  int64_t startTimeMs = 0;                 // the container's start time, 0 when unknown
  std::string error;  // why FFmpeg could not open the file, when !opened
  std::vector<StreamEntry> streams;
  // What the library plays: stream indices, -1 for none.
  int videoStream = -1, audioStream = -1, subtitleStream = -1;
  std::string subtitleFile;  // the file beside the media that wins over subtitleStream
};

// FFmpeg's view of path (UTF-8). The library's own choice is filled in only
// when the library's demuxer opens the file.
// With `tracks`, the streams that choice plays.
StreamListing ListStreams(const std::string& path, const TrackOptions& tracks = {});

}  // namespace zorvex::tool
