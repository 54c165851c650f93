// The instance's callback interfaces: the Demuxer feeds it through
// DemuxerInterface, the subtitle worker through SubtitleInterface, and the
// clock ticks it through VideoModelInterface. Data handed over in a call is
// valid only during the call; an overlay changes owner when handed over.
#pragma once

#include <cstdint>

namespace zorvex {

struct SubtitleOverlay;

class DemuxerInterface {
 public:
  virtual ~DemuxerInterface() = default;
  // Returns the bytes taken, 0 for nothing.
  virtual int OnVideoFrame(const uint8_t* data, int size, int width, int height, int pixelFormat,
                           double pts) = 0;
  virtual int OnAudioFrame(const uint8_t* data, int size, int sampleRate, int channels,
                           double pts) = 0;
  virtual void OnSubtitle(SubtitleOverlay* overlay) = 0;
  virtual void OnDemuxerClosed() = 0;
  // Flow control: false makes the Demuxer wait and ask again.
  virtual bool CanAcceptData(double pts, int kind) = 0;
  // Code 5: end of stream; codes 2 and 3: a log line (value is a const char16_t*).
  virtual void OnDemuxerEvent(int code, intptr_t value, int64_t extra) = 0;
  // False: the Demuxer drops this audio packet (it lies before the picture on screen).
  virtual bool AcceptsTimestamp(double seconds) = 0;
  virtual bool IsDrained() = 0;
};

class SubtitleInterface {
 public:
  virtual void PushSubtitle(SubtitleOverlay* overlay) = 0;
  virtual bool CanAcceptSubtitle() = 0;

 protected:
  ~SubtitleInterface() = default;
};

class VideoModelInterface {
 public:
  virtual ~VideoModelInterface() = default;
  // Called by the clock thread at each tick with the clock's own buffer; the
  // sink may replace the buffer (freeing the old one) and writes the size of
  // the picture it put there.
  virtual int OnVideoTick(uint8_t** buffer, uint32_t* bufferSize, int* width, int* height) = 0;
};

}  // namespace zorvex
