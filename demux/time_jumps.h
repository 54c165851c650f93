// SPDX-License-Identifier: LGPL-2.1-or-later
// Re-anchors a stream whose time jumps against the other stream's: a splice
// or a bad edit restamps the pictures (or the sound) alone, by seconds or by
// hours, while the other goes on. Its packets are stamped afresh to go on
// from where the stream was, so the sound is neither dropped as older than
// the picture on screen nor waited for, and the pictures are not skipped.
//
// A jump is a stream's own time moving more than 3 s from its last packet
// while its distance to the other stream's time changes by as much: a gap
// in one stream keeps that distance, and a file whose sound lies seconds
// away from its pictures keeps it too. When both streams jump, each is
// re-anchored in turn: the file plays on without a break, its positions
// going on from before the jump.
//
// Kept per reading pass: a seek starts afresh from the file's own times.
// The Demuxer thread's own.
#pragma once

#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
#include <libavutil/rational.h>
}

namespace zorvex {

class TimeJumps {
 public:
  enum Stream { kVideo = 0, kAudio = 1 };

  // Restamps the packet (pts and dts) of `stream`, whose times are in
  // `timeBase`, and re-anchors the stream when this packet jumps.
  void Restamp(AVPacket* packet, Stream stream, AVRational timeBase);
  void Reset();
  // Jumps re-anchored since the last Reset.
  int Count() const { return count; }

 private:
  struct Line {
    bool seen = false;
    bool related = false;   // `distance` known
    int64_t offset = 0;     // added to the file's stamps, in the stream's time base
    double last = 0.0;      // seconds, re-anchored
    double lastEnd = 0.0;   // last + the packet's duration
    double distance = 0.0;  // last less the other stream's last, when it came
  };
  Line lines[2];
  int count = 0;
};

}  // namespace zorvex
