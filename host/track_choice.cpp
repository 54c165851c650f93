// SPDX-License-Identifier: LGPL-2.1-or-later
// What the host chose to play: the audio stream, the subtitle source and the
// outline; the stream list a host can show; switching while playing.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdint>

#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"
#include "host/operation.h"
#include "runtime/regular_file.h"
#include "runtime/log.h"
#include "runtime/text_codec.h"
#include "subtitles/presentation/find_external_subtitle.h"
#include "subtitles/presentation/subtitle.h"
#include "subtitles/presentation/subtitle_outline.h"

namespace zorvex {

namespace {

// As discovery and the reader take a file: a regular one (links followed),
// opened without waiting, so a FIFO or a device is never listed, nor blocks.

// How long a switch waits for the Demuxer's thread to carry it out.
constexpr int kSwitchWaitMs = 3000;

bool Readable(const std::u16string& path) {
  const std::string bytes = PathFromUtf16(path);
  if (bytes.empty() || bytes.find('\0') != std::string::npos) return false;
  FILE* f = OpenRegularFile(bytes);
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// At most capacity - 1 bytes of utf8, never ending inside a sequence.
void CopyUtf8(char* field, size_t capacity, const std::string& utf8) {
  size_t n = std::min(utf8.size(), capacity - 1);
  while (n > 0 && n < utf8.size() && (static_cast<uint8_t>(utf8[n]) & 0xC0) == 0x80) --n;
  std::memcpy(field, utf8.data(), n);
}

StreamEntry FileEntry(const std::u16string& file) {
  StreamEntry e{};
  e.kind = kStreamSubtitle;
  e.index = 0;
  e.flags = kStreamPlays;
  const size_t slash = file.rfind(u'/');
  const std::u16string name = slash == std::u16string::npos ? file : file.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  std::string ext = dot == std::u16string::npos ? "" : Utf16ToUtf8(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  CopyUtf8(e.codec, sizeof e.codec, ext);
  CopyUtf8(e.title, sizeof e.title, Utf16ToUtf8(name));
  return e;
}

}  // namespace

void CFFmpegMediaFile::SetTrackChoice(TrackChoice c) {
  Operation op(*this);
  if (!op) return;
  c.audioTrack = std::max(c.audioTrack, 0);
  c.subtitleOutline = std::clamp(c.subtitleOutline, 0, kMaxOutlinePixels);
  if (c.subtitleSource < kSubtitleDefault || c.subtitleSource > kSubtitleFile) {
    c.subtitleSource = kSubtitleDefault;
  }
  choice = std::move(c);
}

void CFFmpegMediaFile::ApplyChoiceToDemuxer() {
  Demuxer& demuxer = *workers->demuxer;
  demuxer.audioTrack = choice.audioTrack;
  int subtitle = 0;
  switch (choice.subtitleSource) {
    case kSubtitleNone:
    case kSubtitleFile:
      subtitle = -1;
      break;
    case kSubtitleTrack:
      subtitle = choice.subtitleTrack > 0 ? choice.subtitleTrack : -1;
      break;
    default:
      subtitle = 0;
  }
  demuxer.subtitleTrack = subtitle;
  demuxer.subtitleOutline = choice.subtitleOutline;
}

std::u16string CFFmpegMediaFile::ChosenSubtitleFile() const {
  switch (choice.subtitleSource) {
    case kSubtitleDefault:
      return FindSubtitleFileFor(path);
    case kSubtitleFile:
      return choice.subtitlePath;
    default:
      return {};
  }
}

int CFFmpegMediaFile::ListStreams(StreamList* list) {
  if (list == nullptr) return 1;
  const size_t given = std::min<size_t>(list->size, sizeof(StreamList));
  if (given < offsetof(StreamList, entries)) return 1;
  const int capacity =
      static_cast<int>((given - offsetof(StreamList, entries)) / sizeof(StreamEntry));
  list->count = -1;
  list->total = 0;
  if (!IsSupportedFile()) return 1;
  Operation op(*this);
  if (!op) return 1;
  Demuxer& demuxer = *workers->demuxer;
  const bool ready = demuxerReady;
  if (!ready && !OpenForProbe()) return 1;
  StreamEntry entries[sizeof list->entries / sizeof list->entries[0]];
  const int found = demuxer.DescribeStreams(entries, capacity);
  int total = std::max(found, 0);
  // The file the choice shows, if any, hides the embedded streams.
  std::u16string file;
  if (ready) {
    if (const Subtitle* subtitle = workers->subtitle.get()) file = subtitle->Path();
  } else {
    file = ChosenSubtitleFile();
  }
  if (!file.empty() && Readable(file)) {
    const int shown = std::min(total, capacity);
    for (int i = 0; i < shown; ++i) {
      if (entries[i].kind == kStreamSubtitle) entries[i].flags &= ~kStreamPlays;
    }
    if (total < capacity) entries[total] = FileEntry(file);
    ++total;
  }
  if (!ready) demuxer.UnInit();
  const int count = std::min(total, capacity);
  std::memcpy(list->entries, entries, sizeof(StreamEntry) * static_cast<size_t>(count));
  list->count = found < 0 ? -1 : count;
  list->total = total;
  return 1;
}

int CFFmpegMediaFile::SelectTrack(int kind, int64_t track) {
  if (kind != kStreamAudio && kind != kStreamSubtitle) return 0;
  Operation op(*this);
  if (!op) return 0;
  const int k = static_cast<int>(std::clamp<int64_t>(track, -1, 1 << 20));
  TrackChoice next = choice;
  if (kind == kStreamAudio) {
    next.audioTrack = std::max(k, 0);
  } else if (k < 0) {
    next.subtitleSource = kSubtitleNone;
  } else if (k == 0) {
    next.subtitleSource = kSubtitleDefault;
  } else {
    next.subtitleSource = kSubtitleTrack;
    next.subtitleTrack = k;
  }
  if (!opened) {
    choice = std::move(next);
    return 1;
  }
  // The Demuxer's thread carries the switch out; from that thread (or the
  // clock's) it would wait for itself.
  if (OnOwnWorkerThread()) return 0;
  Demuxer& demuxer = *workers->demuxer;
  if (!demuxer.IsOpened() || !demuxer.BodyActive()) {
    // The reading has ended on an error: the file cannot be read on.
    SendEvent(kEventOpenFailed);
    return 0;
  }
  if (kind == kStreamSubtitle) {
    const int switched = SwitchSubtitles(next);
    if (switched == 1) NoteTrackChanged(kind, k);
    return switched;
  }
  // In place: the pictures, the pause and the position go on; the new
  // sound follows the sound the host has heard.
  const int result = demuxer.SwitchTrack(kStreamAudio, next.audioTrack, kSwitchWaitMs);
  if (result == 1) {
    choice = std::move(next);
    NoteTrackChanged(kind, std::max(k, 0));
    return 1;
  }
  if (result < 0) {
    LogMessage(0, u"FFmpegMediaFile::SelectTrack: the Demuxer did not answer");
    SendEvent(kEventOpenFailed);
  }
  return 0;
}

int CFFmpegMediaFile::SwitchSubtitles(const TrackChoice& next) {
  Demuxer& demuxer = *workers->demuxer;
  const TrackChoice before = choice;
  choice = next;
  const std::u16string file = ChosenSubtitleFile();
  Subtitle* worker = workers->subtitle.get();
  if (!file.empty() && worker != nullptr && worker->Path() == file) return 1;
  // The file's worker goes first, so its overlays do not mix with the new
  // track's (which the Demuxer hands over as soon as it has switched).
  const bool hadWorker = worker != nullptr;
  if (hadWorker) {
    worker->Stop();
    // A body that overran its stop keeps its worker; it is let go by Open.
    if (worker->BodyActive()) {
      choice = before;
      return 0;
    }
    workers->subtitle.reset();
    queues.overlays.Clear();
  }
  if (!file.empty()) {
    embeddedSubtitlesHeld = false;
    demuxer.subtitlesEnabled = false;
    queues.overlays.Clear();
    StartSubtitleWorker();
    return 1;
  }
  // An embedded track, or none.
  int track = 0;
  if (next.subtitleSource == kSubtitleNone) {
    track = -1;
  } else if (next.subtitleSource == kSubtitleTrack) {
    track = next.subtitleTrack > 0 ? next.subtitleTrack : -1;
  }
  const int result = demuxer.SwitchTrack(kStreamSubtitle, track, kSwitchWaitMs);
  if (result == 1) {
    embeddedSubtitlesHeld = false;
    return 1;
  }
  // The file lacks the track: what showed before shows on.
  choice = before;
  if (hadWorker) StartSubtitleWorker();
  if (result < 0) SendEvent(kEventOpenFailed);
  return 0;
}

void CFFmpegMediaFile::StartSubtitleWorker() {
  std::shared_ptr<PlaybackSession> s = Session();
  MakeSubtitleWorker(*s);
  Subtitle* subtitle = workers->subtitle.get();
  if (subtitle == nullptr) return;
  const int64_t atMs = HostPositionMs(*s, s->positionMs.load(), workers->demuxer->GetDurationMs());
  subtitle->maxWidth = s->pictureWidth.load();
  subtitle->maxHeight = s->pictureHeight.load();
  subtitle->fontHeight = workers->demuxer->subtitleFontHeight.load();
  subtitle->outline = workers->demuxer->subtitleOutline.load();
  subtitle->RequestSeek(static_cast<int32_t>(std::min<int64_t>(atMs, INT32_MAX)));
  subtitle->Start();
}

}  // namespace zorvex
