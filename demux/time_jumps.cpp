// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/time_jumps.h"

#include <cmath>

#include "runtime/log.h"
#include "runtime/saturating.h"

namespace zorvex {

namespace {
// Keeps a running offset for the video and the audio line, so that a stream whose time jumps goes
// on from the end of its last packet. Restamp applies the offset so far, tests the result against
// both lines, changes the offset on a jump, and records the new times for the next call. Packets
// must therefore pass through it in reading order.
constexpr double kJumpSeconds = 3.0;
}  // namespace

void TimeJumps::Restamp(AVPacket* packet, Stream stream, AVRational timeBase) {
  const double unit = av_q2d(timeBase);
  if (unit <= 0.0) return;
  // Decode order for pictures: their dts moves on steadily, the pts of
  // reordered pictures do not.
  const int64_t stamp =
      stream == kVideo && packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
  if (stamp == AV_NOPTS_VALUE) return;
  Line& s = lines[stream];
  const Line& o = lines[1 - stream];
  double t = static_cast<double>(SaturatingAdd(stamp, s.offset)) * unit;
  // Both tests must hold, and neither can before the two streams have been seen and related.
  if (s.seen && s.related && o.seen && std::fabs(t - s.last) > kJumpSeconds &&
      std::fabs((t - o.last) - s.distance) > kJumpSeconds) {
    // In a 1/1000 time base, with lastEnd at 10.04 s and t at 3610 s, the shift is -3599960 ticks
    // and t becomes 10.04 s.
    const double shift = std::round((s.lastEnd - t) / unit);
    if (std::isfinite(shift) && std::fabs(shift) < 9.0e18) {
      const int64_t ticks = static_cast<int64_t>(shift);
      LogMessage(0, u"Demuxer: the %s time jumps by %lld ms against the %s, re-anchored",
                 stream == kVideo ? u"video" : u"audio",
                 static_cast<long long>(-shift * unit * 1000.0),
                 stream == kVideo ? u"audio" : u"video");
      s.offset = SaturatingAdd(s.offset, ticks);
      t = static_cast<double>(SaturatingAdd(stamp, s.offset)) * unit;
      ++count;
    }
  }
  if (s.offset != 0) {
    if (packet->pts != AV_NOPTS_VALUE) packet->pts = SaturatingAdd(packet->pts, s.offset);
    if (packet->dts != AV_NOPTS_VALUE) packet->dts = SaturatingAdd(packet->dts, s.offset);
  }
  s.seen = true;
  s.last = t;
  s.lastEnd = t + (packet->duration > 0 ? static_cast<double>(packet->duration) * unit : 0.0);
  if (o.seen) {
    s.distance = t - o.last;
    s.related = true;
  }
}

void TimeJumps::Reset() {
  lines[0] = Line{};
  lines[1] = Line{};
  count = 0;
}

}  // namespace zorvex
