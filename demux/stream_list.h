// SPDX-License-Identifier: LGPL-2.1-or-later
// The file's audio and subtitle streams as a host lists them (Control 104).
//
// FFmpeg changes its stream records while it reads: each link of a chained
// Ogg frees and replaces the stream's tags, and some containers add streams
// as they appear. The owner's thread therefore never reads the format
// context while the Demuxer thread plays; it reads this copy, which the
// thread that reads the input (the owner's during Init, the Demuxer's while
// playing) takes and refreshes.
#pragma once

#include <mutex>
#include <vector>

#include "zorvex/IMediaFile.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace zorvex {

class StreamListCopy {
 public:
  // On the thread that reads the input: a fresh copy of ctx's streams.
  void Take(const AVFormatContext* ctx);
  // The same, only when the streams changed since the last copy (a new
  // stream, or tags the demuxer marked updated or replaced). Cheap enough to
  // call after every packet.
  void TakeIfChanged(AVFormatContext* ctx);
  void Clear();

  // Any thread. Writes entries in file order into out[0 .. capacity) and
  // returns how many there are; kStreamPlays marks the streams numbered
  // audioIndex and (when subtitlesShown) subtitleIndex.
  int Describe(StreamEntry* out, int capacity, int audioIndex, int subtitleIndex,
               bool subtitlesShown) const;

 private:
  struct Copied {
    int number;  // the stream's number in the file
    StreamEntry entry;
  };
  mutable std::mutex lock;
  std::vector<Copied> streams;  // guarded by lock

  // What the copy was taken from: only the reading thread touches these.
  unsigned streamsSeen = 0;
  std::vector<const AVDictionary*> tagsSeen;
};

// At most capacity - 1 bytes of a tag as UTF-8, zero-terminated: invalid
// sequences become U+FFFD, and the cut never ends inside a sequence.
void CopyTagText(char* field, size_t capacity, const char* value);

}  // namespace zorvex
