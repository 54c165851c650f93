// SPDX-License-Identifier: LGPL-2.1-or-later
// Switching the audio or embedded subtitle track while playing, in place:
// the new decoder is opened on the Demuxer's thread and the reading steps
// back to the next sample the host will hear, so the new sound takes over
// there. Picture and subtitle packets read again are dropped up to where
// the reading was, so the video decoder sees each packet once and the
// pictures go on untouched.
#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>

#include "demux/demuxer.h"
#include "runtime/log.h"

namespace zorvex {

namespace {

// How far a subtitle switch reads back for cues that are showing already.
constexpr double kSubtitleLookBackSeconds = 10.0;

int64_t PacketTs(const AVPacket* packet) {
  return packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
}

}  // namespace

int Demuxer::SwitchTrack(int kind, int track, int timeoutMs) {
  std::unique_lock g(switchLock);
  switchKind = kind;
  switchTrack = track;
  const uint64_t ticket = ++switchesAsked;
  switchPending = true;
  Wake();
  const bool answered = switchDone.wait_for(g, std::chrono::milliseconds(timeoutMs),
                                            [&] { return switchesDone >= ticket; });
  if (!answered) return -1;
  return switchResult;
}

void Demuxer::CarryOutSwitch() {
  int kind;
  int track;
  uint64_t ticket;
  {
    std::lock_guard g(switchLock);
    kind = switchKind;
    track = switchTrack;
    ticket = switchesAsked;
    switchPending = false;
  }
  const int result = kind == kStreamAudio ? SwitchAudio(track) : SwitchSubtitle(track);
  {
    std::lock_guard g(switchLock);
    switchResult = result;
  }
  switchUnanswered = ticket;
  // A new track's sound answers once it has taken over, so the host hears
  // it from the return on.
  if (!replacingSound) AnswerSwitch();
}

void Demuxer::AnswerSwitch() {
  if (switchUnanswered == 0) return;
  {
    std::lock_guard g(switchLock);
    // A request that came in meanwhile is answered by its own turn.
    if (switchesDone < switchUnanswered) switchesDone = switchUnanswered;
  }
  switchUnanswered = 0;
  switchDone.notify_all();
}

int Demuxer::SwitchAudio(int track) {
  AVFormatContext* ctx = av->context;
  if (ctx == nullptr || av->audioStream == nullptr) return 0;
  const int index = track > 0
                        ? NthStreamOfType(ctx, AVMEDIA_TYPE_AUDIO, track)
                        : av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, av->videoIndex, nullptr, 0);
  if (index < 0 || ctx->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) return 0;
  if (index == av->audioIndex) return 1;
  AVStream* stream = ctx->streams[index];
  if (!PlayableAudio(stream->codecpar)) return 0;
  AVCodecContext* codec = OpenDecoder(stream, u"Demuxer::OpenAudio: unsupported codec: %d",
                                      u"Demuxer::OpenAudio: could not open codec: %d, %d");
  if (codec == nullptr) return 0;
  {
    std::lock_guard g(trackLock);
    avcodec_free_context(&av->audioCodec);
    av->audioCodec = codec;
    av->audioStream = stream;
    av->audioIndex = index;
  }
  // The output stays as the host has it; only the input side changes, and
  // the first frame builds the resampler for it.
  swr_free(&av->resampler);
  av->sourceFormat = AV_SAMPLE_FMT_NONE;
  av->resamplerFailed = false;
  audioDrained = false;

  // Step back to the next sample the host hears, unless nothing more is to
  // be read, or nothing is queued: then the new track follows on from here.
  if (endOfFile) return 1;
  DemuxerInterface* l = listener.load();
  const std::optional<double> next = l != nullptr ? l->NextSoundTime() : std::nullopt;
  // A step back lands at 0 at the earliest (StepBack), past a next sample
  // below it: the new track would skip ahead to there. It follows the queued
  // sound instead.
  if (!next || *next < 0) return 1;
  if (!StepBack(*next, {kMarkVideo, kMarkSubtitle})) {
    LogMessage(0, u"Demuxer: the new audio track follows the queued sound");
    return 1;
  }
  exactFrom = *next;
  replacingSound = true;
  return 1;
}

int Demuxer::SwitchSubtitle(int track) {
  AVFormatContext* ctx = av->context;
  if (ctx == nullptr) return 0;
  int index = -1;
  if (track > 0) {
    index = NthStreamOfType(ctx, AVMEDIA_TYPE_SUBTITLE, track);
    if (index < 0) return 0;
  } else if (track == 0) {
    const int related = av->audioIndex >= 0 ? av->audioIndex : av->videoIndex;
    index = av_find_best_stream(ctx, AVMEDIA_TYPE_SUBTITLE, -1, related, nullptr, 0);
  }
  if (index >= 0 && index == av->subtitleIndex) return 1;
  AVCodecContext* codec = nullptr;
  if (index >= 0) {
    codec = OpenDecoder(ctx->streams[index], u"Demuxer::OpenSubtitle: unsupported codec: %d",
                        nullptr);
    if (codec == nullptr && track > 0) return 0;
  }
  {
    std::lock_guard g(trackLock);
    avcodec_free_context(&av->subtitleCodec);
    av->subtitleCodec = codec;
    av->subtitleIndex = codec != nullptr ? index : -1;
    av->subtitleStream = codec != nullptr ? ctx->streams[index] : nullptr;
    subtitlesEnabled = codec != nullptr;
  }
  if (DemuxerInterface* l = listener.load()) l->OnSubtitleTrackChanged();
  // The new track's cues from a while back, so one showing now is drawn:
  // the pictures and the sound read again are dropped as read already.
  if (codec != nullptr && !endOfFile) {
    DemuxerInterface* l = listener.load();
    const std::optional<double> heard = l != nullptr ? l->NextSoundTime() : std::nullopt;
    StepBack(heard.value_or(av->videoClock) - kSubtitleLookBackSeconds, {kMarkVideo, kMarkAudio});
  }
  return 1;
}

bool Demuxer::ReadBefore(const AVPacket* packet, MarkKind kind) {
  ReadMark& read = readMarks[kind];
  ReadMark& skip = skipMarks[kind];
  // The file's byte order where the demuxer tells it, else the time stamps.
  const int64_t ts = PacketTs(packet);
  if (skip.pos >= 0 || skip.ts != AV_NOPTS_VALUE) {
    const bool before = packet->pos >= 0 && skip.pos >= 0 ? packet->pos <= skip.pos
                        : ts != AV_NOPTS_VALUE && skip.ts != AV_NOPTS_VALUE ? ts <= skip.ts
                                                                             : false;
    if (before) return true;
    skip = ReadMark{};  // past what was read before: read on as ever
  }
  if (packet->pos >= 0) read.pos = packet->pos;
  if (ts != AV_NOPTS_VALUE) read.ts = ts;
  return false;
}

bool Demuxer::StepBack(double at, std::initializer_list<MarkKind> skip) {
  const int64_t ts = static_cast<int64_t>(std::max(at, 0.0) * AV_TIME_BASE);
  if (avformat_seek_file(av->context, -1, std::numeric_limits<int64_t>::min(), ts, ts, 0) < 0) {
    return false;
  }
  for (MarkKind k : skip) skipMarks[k] = readMarks[k];
  // Read again from further back: not a jump of one stream's time.
  timeJumps.Reset();
  rereadAfterSwitch = inputEnded;
  inputEnded = false;
  PublishSoundReach();
  return true;
}

}  // namespace zorvex
