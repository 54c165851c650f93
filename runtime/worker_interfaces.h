// SPDX-License-Identifier: LGPL-2.1-or-later
// The instance's callback interfaces: the Demuxer feeds it through
// DemuxerInterface, the subtitle worker through SubtitleInterface, and the
// clock ticks it through VideoModelInterface. Data handed over in a call is
// valid only during the call; an overlay changes owner when handed over.
#pragma once

#include <cstdint>
#include <optional>

namespace zorvex {

struct SubtitleOverlay;

// The host's event numbers and picture record as the pipeline sees them;
// the host layer maps them onto its public types one to one.
enum PipelineEvent : int {
  kPipelinePicture = 2049,
  kPipelineEndOfStream = 2050,
  kPipelineOpenFailed = 2053,
  kPipelineStarted = 2054,
  kPipelineLog = 2055,
};

struct DeliveredPicture {
  int32_t colorFormat;
  uint8_t* data;
  int32_t size;
  int32_t width;
  int32_t height;
};

// What a delivered picture is, beside its bytes (kPipelinePicture's p2).
struct PictureStamp {
  double pts = 0.0;      // the picture's own time stamp, seconds
  int64_t index = -1;    // 0-based among the pictures the Demuxer handed on since Open; -1 stand-in
  bool repeat = false;   // shown again (paused, at the end) or the stand-in
};

// The video stream as its pictures are delivered, for the host's picture
// details; set by Open from the Demuxer.
struct PictureLook {
  int32_t frameRateNum = 0, frameRateDen = 0;  // 0/0 unknown
  int32_t colorMatrix = 2, colorRange = 0;     // FFmpeg's AVCOL_ codes; 2 unspecified
  int32_t colorPrimaries = 2, colorTransfer = 2;
  int32_t sampleAspectNum = 0, sampleAspectDen = 1;
  int32_t displayAspectNum = 0, displayAspectDen = 1;
};

// Where the listener gate sends events: the host's listener behind an
// adapter. For kPipelinePicture, p1 is a DeliveredPicture* and p2 a
// const PictureStamp*.
class EventTarget {
 public:
  virtual int OnEvent(int event, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4) = 0;

 protected:
  ~EventTarget() = default;
};

// What the Demuxer asks CanAcceptData about.
inline constexpr int kVideoPacket = 5000;
inline constexpr int kAudioPacket = 7000;

class DemuxerInterface {
 public:
  virtual ~DemuxerInterface() = default;
  // Returns the bytes taken, 0 for nothing.
  virtual int OnVideoFrame(const uint8_t* data, int size, int width, int height, int pixelFormat,
                           double pts) = 0;
  // A buffer of `size` bytes for the Demuxer to write the next picture into,
  // so that it reaches the picture queue without a copy; null: the Demuxer
  // writes into its own buffer and calls OnVideoFrame. Every buffer given
  // comes back, through OnVideoBuffer (which takes it over) or
  // DropVideoBuffer.
  virtual uint8_t* AcquireVideoBuffer(int /*size*/) { return nullptr; }
  virtual int OnVideoBuffer(uint8_t* /*buffer*/, int /*size*/, int /*width*/, int /*height*/,
                            int /*pixelFormat*/, double /*pts*/) {
    return 0;
  }
  virtual void DropVideoBuffer(uint8_t* /*buffer*/) {}
  virtual int OnAudioFrame(const uint8_t* data, int size, int sampleRate, int channels,
                           double pts) = 0;
  virtual void OnSubtitle(SubtitleOverlay* overlay) = 0;
  virtual void OnDemuxerClosed() = 0;
  // Flow control before a packet of `kind` (kVideoPacket or kAudioPacket) is
  // decoded: false makes the Demuxer wait and ask again.
  virtual bool CanAcceptData(double pts, int kind) = 0;
  // Code 5: end of stream; codes 2 and 3: a log line (value is a const char16_t*).
  virtual void OnDemuxerEvent(int code, intptr_t value, int64_t extra) = 0;
  // False: the Demuxer drops this audio packet (it lies before the picture on screen).
  virtual bool AcceptsTimestamp(double seconds) = 0;
  virtual bool IsDrained() = 0;
  // Seconds of sound queued for the host; none: the receiver keeps no
  // sound, and the Demuxer neither holds pictures back for it nor skips any.
  virtual std::optional<double> QueuedAudioSeconds() { return std::nullopt; }
  // The media time of the next sample the host will hear (below 0 too, in a
  // file whose sound starts before its zero); none when none is queued.
  virtual std::optional<double> NextSoundTime() { return std::nullopt; }
  // The embedded subtitle track has changed: the old track's overlays go.
  virtual void OnSubtitleTrackChanged() {}
  // A block of a newly chosen audio track, starting at or before the next
  // sample the host will hear: it takes the queued sound's place from that
  // sample on. False when it ends before that sample (nothing was changed;
  // the next block is offered). A receiver without a queue just takes it.
  virtual bool ReplaceQueuedAudio(const uint8_t* data, int size, int sampleRate, int channels,
                                  double pts) {
    OnAudioFrame(data, size, sampleRate, channels, pts);
    return true;
  }
};

class SubtitleInterface {
 public:
  virtual void PushSubtitle(SubtitleOverlay* overlay) = 0;
  virtual bool CanAcceptSubtitle() = 0;
  // The subtitle file yielded no cue (unreadable, refused, or nothing in
  // it): it replaces nothing, so the sink may show the embedded subtitles.
  // Called at most once per worker, on the worker thread, unless it stops.
  virtual void OnSubtitleFileEmpty() = 0;

 protected:
  ~SubtitleInterface() = default;
};

class VideoModelInterface {
 public:
  virtual ~VideoModelInterface() = default;
  // Called by the clock thread at each tick with the clock's own buffer; the
  // sink may replace the buffer (freeing the old one; both come from
  // AllocateZeroed, runtime/memory.h) and writes the size of the picture it
  // put there.
  virtual int OnVideoTick(uint8_t** buffer, uint32_t* bufferSize, int* width, int* height) = 0;
};

}  // namespace zorvex
