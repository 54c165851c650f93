// SPDX-License-Identifier: LGPL-2.1-or-later
// The Demuxer thread: reads packets, routes them to the decoding paths,
// holds back while the instance's queues are full, carries out seeks and
// reports the end of the input once the instance has played everything out.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "demux/demuxer.h"
#include "runtime/log.h"
#include "runtime/saturating.h"
#include "runtime/time.h"

namespace zorvex {

namespace {

// Idle sleeps: a resume, a seek or a stop wakes the thread at once.
inline constexpr uint32_t kPausedSleepMs = 250;
inline constexpr uint32_t kDrainSleepMs = 20;
inline constexpr uint32_t kWaitSleepMs = 50;
inline constexpr uint32_t kEndSleepMs = 250;
// Less sound than this queued for the host is running dry: the Demuxer
// reads on past picture packets to reach the sound's.
inline constexpr double kSoundDrySeconds = 0.1;
inline constexpr double kSoundCushionMaxSeconds = 1.0;
inline constexpr double kSoundNearSeconds = 1.0;
inline constexpr double kSoundAheadSeconds = 0.5;
inline constexpr double kDecodeCostMemorySeconds = 3.0;
inline constexpr double kHeardBeforeCatchUpSeconds = 0.2;
// The host's pull: 20 ms units.
inline constexpr double kPullUnitSeconds = 0.02;

double StreamTime(int64_t ts, AVRational timeBase) {
  return ts == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(ts) * av_q2d(timeBase);
}

// Releases the packet on every way out of a pass.
struct PacketHold {
  AVPacket* packet;
  ~PacketHold() { av_packet_unref(packet); }
};

}  // namespace

template <class Ask>
Demuxer::Wait Demuxer::WaitFor(Ask ask, uint32_t intervalMs) {
  while (!ask()) {
    if (paused) idleEvent.Set();
    if (stopped) return Wait::kStopped;
    if (av->seekPending) return Wait::kSeek;
    // A track switch does not wait for room: the host waits for its answer,
    // and the question is asked again at once (the switch may change it).
    if (switchPending) {
      CarryOutSwitch();
      continue;
    }
    // The held sound may be what the wait is for.
    ReleaseHeldSoundWhenDue();
    // Nothing drains while paused: ask again when resumed.
    SleepUnlessWoken(paused ? kPausedSleepMs : intervalMs);
  }
  // A seek that arrived while asking wins: the answer was about the old
  // position (the queues emptied for the seek look drained).
  if (av->seekPending) return Wait::kSeek;
  return Wait::kAccepted;
}

Demuxer::Wait Demuxer::WaitForRoom(double t) {
  return WaitFor(
      [&] {
        // A switch's sound is read on ahead of the pictures (one over their
        // bound at most): the host waits for it to take over.
        if (replacingSound) return true;
        DemuxerInterface* l = listener.load();
        return l != nullptr && l->CanAcceptData(t, kVideoPacket);
      },
      kWaitSleepMs);
}

int Demuxer::Run() {
  if (!opened) return -1;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) return -1;

  int result = 0;
  while (true) {
    if (stopped) break;
    // A switch made while paused reads on until its sound has taken over,
    // so the host hears the new track from the resume on.
    while (paused && !stopped && !replacingSound) {
      idleEvent.Set();
      soundOverSince.reset();  // a pause is not time the pictures fell behind
      if (switchPending) CarryOutSwitch();  // a switch while paused stays paused
      SleepUnlessWoken(kPausedSleepMs);
    }
    if (stopped) break;
    idleEvent.Reset();

    // A seek that fails leaves the input where it was: reading goes on, so
    // the host still gets the rest of the file (or the end of it) and later
    // seeks still work.
    if (switchPending) CarryOutSwitch();
    if (av->seekPending) CarryOutSeek();
    ReleaseHeldSoundWhenDue();
    PublishSoundReach();
    ShowEmbeddedCueIfAsked();
    if (endOfFile) {
      SleepUnlessWoken(kEndSleepMs);
      continue;
    }

    Step step = Step::kGoOn;
    double t = 0.0;
    if (!heldVideo.Empty() && (inputEnded || !KeepHolding()) && heldVideo.Pop(packet, &t)) {
      PacketHold hold{packet};
      step = FeedVideo(packet, t);
    } else if (inputEnded) {
      if (soundAwaitsPicture) ReleaseHeldSound(std::nullopt);
      DrainDecoders();
      Wait w = ReportEndWhenDrained();
      if (w == Wait::kStopped) break;
      if (w == Wait::kAccepted) endOfFile = true;
      continue;
    } else if (av_read_frame(av->context, packet) < 0) {
      av_packet_unref(packet);
      inputEnded = true;
      continue;
    } else {
      PacketHold hold{packet};
      if (av->context->pb != nullptr) av->readPos = avio_tell(av->context->pb);
      streamList.TakeIfChanged(av->context);
      if (packet->stream_index == av->videoIndex) {
        if (ReadBefore(packet, kMarkVideo)) continue;  // read again after a switch's step back
        if (av->audioStream != nullptr && !av->audioDriven) {
          timeJumps.Restamp(packet, TimeJumps::kVideo, av->videoStream->time_base);
        }
        t = VideoPacketTime(packet);
        pictureRead = t;
        // Behind packets already held, in file order; held too while the
        // sound runs dry, so its packets further on are reached in time.
        if ((heldVideo.Empty() && !HoldVideo(t)) || !heldVideo.Push(packet, t)) {
          step = FeedVideo(packet, t);
        }
      } else if (packet->stream_index == av->audioIndex) {
        if (ReadBefore(packet, kMarkAudio)) continue;
        if (av->videoStream != nullptr && !av->audioDriven) {
          timeJumps.Restamp(packet, TimeJumps::kAudio, av->audioStream->time_base);
        }
        TakeAudioPacketTime(packet);
        t = av->audioClock;
        soundRead = t;
        soundSeen = true;
        if (av->videoStream == nullptr) {
          // Where a byte seek measures from: a packet's own place with its
          // time, taken together. The input's offset runs up to a pack ahead
          // of the packet read last (an MPEG program stream reads 2 KiB at a
          // time, and only a pack's first packet knows its place), which
          // moved a seek's landing by over a second.
          std::lock_guard g(av->seekLock);
          av->readTime = t;
          if (packet->pos >= 0) {
            av->placedPos = packet->pos;
            av->placedTime = t;
          }
        }
        // A switch's or an exact seek's sound is trimmed to its sample
        // instead, and a switch's reading again is sound the host has not
        // heard yet, whatever picture is on screen.
        if (!av->audioDriven && exactFrom < 0 && !Rereading()) {
          // Audio older than the picture on screen is dropped undecoded.
          DemuxerInterface* l = listener.load();
          if (l == nullptr || !l->AcceptsTimestamp(t)) continue;
        }
        // Audio waits for the queues too, also beside a video: once the
        // pictures stop, nothing else would hold it back.
        Wait w = WaitFor(
            [&] {
              // A switch's new sound replaces the queued sound rather than
              // adds to it, and the host may be waiting for it on the very
              // thread that would pull the room free.
              if (replacingSound) return true;
              DemuxerInterface* l = listener.load();
              return l != nullptr && l->CanAcceptData(t, kAudioPacket);
            },
            kWaitSleepMs);
        if (w == Wait::kStopped) break;
        if (w == Wait::kSeek) continue;
        // A switch while waiting has made it another track's packet.
        if (packet->stream_index != av->audioIndex) continue;
        DecodeAudio(packet);
      } else if (packet->stream_index == av->subtitleIndex && subtitlesEnabled) {
        if (!ReadBefore(packet, kMarkSubtitle)) DecodeSubtitle(packet);
      }
    }
    if (step == Step::kStopped) break;
    if (step == Step::kError) {
      // No more pictures can come: tell the host the stream has ended
      // rather than leave it waiting.
      result = -1;
      ReportEndWhenDrained();
      break;
    }
  }
  av_packet_free(&packet);
  heldVideo.Clear();
  replacingSound = false;
  AnswerSwitch();
  if (result == 0) {
    if (DemuxerInterface* l = listener.load()) l->OnDemuxerClosed();
  }
  return result;
}

Demuxer::Wait Demuxer::ReportEndWhenDrained() {
  DemuxerInterface* drainedBy = nullptr;
  Wait w = WaitFor(
      [&] {
        if (rereadAfterSwitch) return true;
        drainedBy = listener.load();
        return drainedBy != nullptr && drainedBy->IsDrained();
      },
      kDrainSleepMs);
  if (rereadAfterSwitch) {
    rereadAfterSwitch = false;
    return Wait::kSeek;  // not the end: a switch has the reading go on
  }
  if (w == Wait::kAccepted) drainedBy->OnDemuxerEvent(5, av->passSeek, 0);
  return w;
}

Demuxer::Step Demuxer::FeedVideo(AVPacket* packet, double t) {
  bool giveBack = false;
  Wait w = WaitFor(
      [&] {
        // A switch's sound is read on ahead of the pictures (one over their
        // bound at most): the host waits for it to take over.
        if (replacingSound) return true;
        DemuxerInterface* l = listener.load();
        if (l != nullptr && l->CanAcceptData(t, kVideoPacket)) return true;
        // The pictures queued wait for their time (ahead of the sound, as
        // a key picture is while the video catches up) and the sound runs
        // dry meanwhile: this packet goes back to the holding, and the
        // reading goes on to the sound.
        giveBack =
            !heldVideo.Full() && SoundRunningDry(heldVideo.Empty() ? t : heldVideo.NewestTime());
        return giveBack;
      },
      kWaitSleepMs);
  if (w == Wait::kAccepted && giveBack) {
    if (heldVideo.PushFront(packet, t)) return Step::kGoOn;
    w = WaitForRoom(t);
  }
  if (w == Wait::kStopped) return Step::kStopped;
  if (w == Wait::kSeek) return Step::kSeek;
  UpdateCatchUp(packet, t);
  const auto start = std::chrono::steady_clock::now();
  const Step step = DecodeVideo(packet);
  const auto end = std::chrono::steady_clock::now();
  // The longest recent decode, forgotten over seconds: a key picture that
  // takes 300 ms comes again a second or two later.
  const double took = std::chrono::duration<double>(end - start).count();
  const double since = std::chrono::duration<double>(end - decodeCostAt).count();
  decodeCost = std::max(took, decodeCost * std::exp(-since / kDecodeCostMemorySeconds));
  decodeCostAt = end;
  return step;
}

bool Demuxer::HoldVideo(double t) {
  // After a byte seek the sound waits for the first picture instead.
  if (soundAwaitsPicture) return false;
  return (!holdingGaveUp && SoundFurtherOn(t, kSoundNearSeconds)) || SoundRunningDry(t);
}

bool Demuxer::KeepHolding() {
  if (soundAwaitsPicture) return false;  // see HoldVideo
  if (heldVideo.Full()) {
    // The sound lies further on than the holding reaches: the pictures go
    // on in file order for the rest of the pass.
    holdingGaveUp = true;
    return false;
  }
  // Held for the sound further on, a picture goes to the decoder once the
  // sound has been read half a second past it: decoded sooner, it would
  // wait for room in the picture queue while the sound that plays up to it
  // is still to be read, and the sound's queue would hold no more than the
  // pictures' few.
  return (!holdingGaveUp && SoundFurtherOn(heldVideo.OldestTime(), -kSoundAheadSeconds)) ||
         SoundRunningDry(heldVideo.NewestTime());
}

void Demuxer::PublishSoundReach() {
  // Nothing waits to be read: what is not queued by now never comes (but
  // for the decoders' last few samples). A holding that gave up leaves the
  // sound further on than the reading goes ahead.
  const bool ended = inputEnded && !soundAwaitsPicture;
  const bool beyond = holdingGaveUp && (!soundSeen || soundRead < pictureRead - kSoundNearSeconds);
  soundOutOfReach = ended || beyond;
}

bool Demuxer::SoundFurtherOn(double t, double margin) const {
  if (av->audioDriven || av->videoStream == nullptr || av->audioStream == nullptr) return false;
  // Before the pass's first sound packet (whatever its time: AAC's priming
  // is stamped below 0), every picture waits for it.
  return !soundSeen || soundRead < t - margin;
}

bool Demuxer::SoundRunningDry(double newest) {
  if (av->audioDriven || av->videoStream == nullptr || av->audioStream == nullptr) return false;
  // Sound far behind the pictures in the file (or ended) is not reached by
  // reading a little further.
  if (!soundSeen || soundRead < newest - kSoundNearSeconds) return false;
  DemuxerInterface* l = listener.load();
  if (l == nullptr) return false;
  const std::optional<double> queued = l->QueuedAudioSeconds();
  // Enough sound to outlast the slowest recent decode twice over.
  const double dry = std::clamp(2.0 * decodeCost, kSoundDrySeconds, kSoundCushionMaxSeconds);
  return queued && *queued < dry;
}

void Demuxer::UpdateCatchUp(const AVPacket* packet, double t) {
  if (av->videoCodec == nullptr || av->audioDriven || !soundDecodedEnd) return;
  DemuxerInterface* l = listener.load();
  const std::optional<double> kept = l != nullptr ? l->QueuedAudioSeconds() : std::nullopt;
  if (!kept) return;
  const double queued = *kept;
  // The sound being heard: the end of what was handed on, less what waits.
  double heard = *soundDecodedEnd - queued;
  // Once the sound has ended (or lies far off in the file), the pictures go
  // on by the wall clock from its end. At the end of the input less than a
  // unit left never goes out: the sound is over with it, or pictures behind
  // would be measured against a sound that stands still and decoded in
  // full, to play out long after it.
  const bool nothingToHear = queued == 0.0 || (inputEnded && queued < kPullUnitSeconds);
  const bool soundOver = nothingToHear && (inputEnded || soundRead < t - kSoundNearSeconds);
  const auto now = std::chrono::steady_clock::now();
  if (!soundOver) {
    soundOverSince.reset();
  } else if (!soundOverSince) {
    soundOverSince = now;
  } else {
    heard += std::chrono::duration<double>(now - *soundOverSince).count();
  }
  // Nothing counts as behind until the host has heard this pass's first
  // moments: pictures before its sound are dropped by the pacing anyway, and
  // while the sound is not yet flowing, a key picture from further on would
  // be shown at once and the sound before it dropped.
  if (t < soundPassStart || heard < soundPassStart + kHeardBeforeCatchUpSeconds) return;
  const CatchUp::Level before = catchUp.level();
  const bool changed =
      catchUp.UpdateInDecodeOrder(heard, t, (packet->flags & AV_PKT_FLAG_KEY) != 0);
  const double lag = catchUp.Lag();
  if (!changed) return;
  catchUp.ApplyTo(av->videoCodec);
  if (before == CatchUp::Level::kFull) {
    LogMessage(0, u"Demuxer: video %d ms behind the sound, decoding fewer pictures",
               static_cast<int>(
                   std::clamp<int64_t>(SaturatingFromDouble(lag * 1000), -1000000000, 1000000000)));
  } else if (catchUp.level() == CatchUp::Level::kFull) {
    LogMessage(0, u"Demuxer: video has caught up with the sound, decoding every picture");
  }
}

// The decoders hold back their last pictures and samples until told that
// the input has ended; without this the end of every file would be lost.
void Demuxer::DrainDecoders() {
  if (av->videoCodec != nullptr && !videoDrained) {
    videoDrained = true;
    DecodeVideo(nullptr);
  }
  if (av->audioCodec != nullptr && !audioDrained) {
    audioDrained = true;
    DecodeAudio(nullptr);
  }
}

bool Demuxer::CarryOutSeek() {
  int64_t target;
  int64_t delta;
  int flags;
  bool toEnd;
  bool exact;
  {
    std::lock_guard g(av->seekLock);
    target = av->seekTarget;
    delta = av->seekDelta;
    flags = av->seekFlags;
    toEnd = av->seekToEnd;
    exact = av->seekExact;
    // Cleared with the copy: a request arriving from here on is a new one.
    av->seekPending = false;
    av->passSeek = av->seeksRequested;
  }
  endOfFile = false;
  int64_t low = delta > 0 ? SaturatingAdd(SaturatingSub(target, delta), 2)
                          : std::numeric_limits<int64_t>::min();
  int64_t high = delta < 0 ? SaturatingAdd(SaturatingSub(target, delta), -2)
                           : std::numeric_limits<int64_t>::max();
  // At or past the end nothing is left to play: the input ends here, and
  // the end is reported once the queues (emptied by the seek) have drained.
  int rc = toEnd ? 0 : avformat_seek_file(av->context, -1, low, target, high, flags);
  if (rc < 0) {
    LogMessage(0, u"avformat_seek_file error: %d, ts=%lld", rc, target);
    return false;
  }
  if (av->audioCodec != nullptr) avcodec_flush_buffers(av->audioCodec);
  audioDrained = false;
  if (av->resamplerFailed) {
    av->resamplerFailed = false;
    av->sourceFormat = AV_SAMPLE_FMT_NONE;  // try the resampler again
  }
  if (!av->audioDriven) {
    if (av->videoCodec != nullptr) {
      avcodec_flush_buffers(av->videoCodec);
      av->videoFlushed = true;
      videoDrained = false;
    }
    if (av->subtitleCodec != nullptr && subtitlesEnabled) avcodec_flush_buffers(av->subtitleCodec);
  } else if (av->videoCodec != nullptr && videoDrained) {
    // Only to take packets again after the end of the input.
    avcodec_flush_buffers(av->videoCodec);
    videoDrained = false;
  }
  av->firstTimestamp.reset();
  // What was read before the seek is not played after it.
  inputEnded = toEnd;
  // A switch's step back is overtaken: everything is read afresh.
  ClearReadMarks();
  replacingSound = rereadAfterSwitch = false;
  leadIn.clear();
  AnswerSwitch();  // overtaken: the seek's sound is the new track's
  // A byte seek lands wherever the bytes are: the sound read there may lie
  // far before the first picture that can be decoded.
  AwaitFirstPicture((flags & AVSEEK_FLAG_BYTE) != 0);
  if (toEnd) soundAwaitsPicture = false;
  exactFrom = exact ? static_cast<double>(target) / AV_TIME_BASE : -1.0;
  videoExactFrom = exactFrom;
  heldVideo.Clear();
  holdingGaveUp = false;
  timeJumps.Reset();
  const bool skipping = catchUp.level() != CatchUp::Level::kFull;
  catchUp.Reset();  // also the presentation times seen before the seek
  if (skipping) catchUp.ApplyTo(av->videoCodec);
  soundRead = soundPassStart = 0.0;
  soundDecodedEnd.reset();
  soundSeen = false;
  soundOverSince.reset();
  pictureRead = 0.0;
  PublishSoundReach();
  return true;
}

// The host's positions count from the container's start: a time seek adds
// it, or a file whose time starts at 10 s would land before its first packet.
void Demuxer::RequestSeek(int64_t seconds, int64_t current, bool exact,
                          const std::function<void()>& emptied) {
  RequestSeekMs(SaturatingMul(seconds, 1000), SaturatingMul(current, 1000), exact, emptied);
}

void Demuxer::RequestSeekMs(int64_t ms, int64_t current, bool exact,
                            const std::function<void()>& emptied) {
  const int64_t start = av->startTime;
  RequestSeekImpl(SaturatingAdd(SaturatingMul(ms, 1000), start),
                  (static_cast<double>(ms) - static_cast<double>(current)) / 1000.0,
                  static_cast<double>(ms) / 1000.0 + static_cast<double>(start) / AV_TIME_BASE,
                  exact, emptied);
}

void Demuxer::RequestSeekToEnd(const std::function<void()>& emptied) {
  std::lock_guard g(av->seekLock);
  av->seekToEnd = true;
  av->seekExact = false;
  ++av->seeksRequested;
  av->seekPending = true;
  endOfFile = false;
  if (emptied) emptied();
  Wake();
}

void Demuxer::RequestSeekImpl(int64_t target, double distanceSeconds, double targetSeconds,
                              bool exact, const std::function<void()>& emptied) {
  std::lock_guard g(av->seekLock);
  int flags = av->seekFlags & ~AVSEEK_FLAG_BYTE;
  int64_t delta = 0;
  // An exact seek needs the key picture before the target, which only a
  // seek by time finds.
  if (av->seekByBytes > 0 && !exact && targetSeconds <= StartSeconds()) {
    // The start is the one place a byte seek can find exactly.
    target = 0;
    flags |= AVSEEK_FLAG_BYTE;
  } else if (av->seekByBytes > 0 && !exact) {
    int64_t start;
    if (av->videoStream == nullptr) {
      // Without pictures, from where the reading is, by the distance from
      // the time read there: the queued audio makes the reading run ahead
      // of the host's position.
      const bool placed = av->placedPos >= 0;
      start = placed ? av->placedPos : av->readPos.load();
      distanceSeconds = targetSeconds - (placed ? av->placedTime : av->readTime.load());
    } else {
      int64_t last = av->lastVideoPos;
      start = last >= 0 ? last : av->readPos.load();
      const double lastTime = av->lastVideoTime;
      if (last >= 0 && lastTime >= 0) distanceSeconds = targetSeconds - lastTime;
    }
    double bytesPerSecond = av->bitRate != 0 ? static_cast<double>(av->bitRate) * 0.125 : 180000.0;
    delta = SaturatingFromDouble(distanceSeconds * bytesPerSecond);
    flags |= AVSEEK_FLAG_BYTE;
    target = SaturatingAdd(start, delta);
  }
  av->seekTarget = target;
  av->seekFlags = flags;
  av->seekDelta = delta;
  av->seekToEnd = false;
  av->seekExact = exact;
  ++av->seeksRequested;
  av->seekPending = true;
  endOfFile = false;
  if (emptied) emptied();
  Wake();
}

double Demuxer::VideoPacketTime(const AVPacket* packet) {
  AVRational tb = av->videoStream->time_base;
  double t = StreamTime(packet->pts, tb);
  if (!av->firstTimestamp) {
    if (t == 0.0 && IsVideoOnly() && packet->dts > 0) t = StreamTime(packet->dts, tb);
    if (t > 0) {
      av->firstTimestamp = t;
      av->videoClock = t;
    }
  }
  if (t == 0.0) t = av->videoClock;
  return t;
}

void Demuxer::TakeAudioPacketTime(const AVPacket* packet) {
  if (packet->pts != AV_NOPTS_VALUE) {
    av->audioClock = StreamTime(packet->pts, av->audioStream->time_base);
  }
  if (av->audioClock > 0 && !av->firstTimestamp) {
    av->firstTimestamp = av->audioClock;
    av->videoClock = av->audioClock;
  }
}

}  // namespace zorvex
