// SPDX-License-Identifier: LGPL-2.1-or-later
// The state events 2056 to 2060 of a host that asked for them
// (CreateInstanceParams::stateEvents): when a seek lands, a track changes,
// the audio format changes. Pause and Resume send theirs themselves.
#include <algorithm>
#include <cstring>

#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"

namespace zorvex {

namespace {

uint64_t FormatKey(uint32_t sampleRate, uint32_t channels) {
  return static_cast<uint64_t>(sampleRate) << 32 | channels;
}

}  // namespace

void CFFmpegMediaFile::NoteSeekRequested(PlaybackSession& s) {
  if (!stateEvents) return;
  // After the queues were emptied: what was taken before cannot count.
  s.shownSinceSeek = -1.0;
  seekLanding = true;
}

void CFFmpegMediaFile::NoteAudioUnit(PlaybackSession& s, uint32_t sampleRate, uint32_t channels) {
  if (!stateEvents) return;
  const uint64_t key = FormatKey(sampleRate, channels);
  if (heardFormat.exchange(key) != key) {
    SendEvent(kEventAudioFormat, static_cast<intptr_t>(sampleRate),
              static_cast<intptr_t>(channels));
  }
  if (seekLanding.exchange(false)) {
    int64_t ms = static_cast<int64_t>(s.positionMs.load());
    if (s.startTimeMs > 0) ms -= s.startTimeMs;
    SendEvent(kEventSeekLanded, static_cast<intptr_t>(ms));
  }
}

void CFFmpegMediaFile::NotePictureTick(PlaybackSession& s) {
  // With sound, the sound the host pulls tells the landing.
  if (!stateEvents || !s.noAudio || !seekLanding.load()) return;
  const double shown = s.shownSinceSeek.load();
  if (shown < 0.0 || !seekLanding.exchange(false)) return;
  int64_t ms = static_cast<int64_t>(shown * 1000.0);
  if (s.startTimeMs > 0) ms -= s.startTimeMs;
  SendEvent(kEventSeekLanded, static_cast<intptr_t>(ms));
}

void CFFmpegMediaFile::NoteTrackChanged(int kind, int64_t track) {
  if (!stateEvents) return;
  intptr_t language = 0;
  if (kind == kStreamAudio) {
    StreamEntry entries[32];
    const int total = workers->demuxer->DescribeStreams(entries, 32);
    for (int i = 0; i < std::min(total, 32); ++i) {
      if (entries[i].kind == kStreamAudio && (entries[i].flags & kStreamPlays) != 0) {
        char tag[sizeof(intptr_t)] = {};
        std::memcpy(tag, entries[i].language,
                    std::min(std::strlen(entries[i].language), sizeof(tag)));
        std::memcpy(&language, tag, sizeof(tag));
        break;
      }
    }
  }
  SendEvent(kEventTrackChanged, kind, static_cast<intptr_t>(track), 0, language);
}

}  // namespace zorvex
