// SPDX-License-Identifier: LGPL-2.1-or-later
// Picture delivery at each clock tick: which picture goes to the host now,
// on what canvas, with which overlay, and the built-in pictures.
#include "pipeline/picture_delivery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imageconv/rgb_to_i420.h"
#include "runtime/memory.h"
#include "runtime/resources.h"
#include "runtime/time.h"
#include "subtitles/presentation/blend.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/styled_subtitles.h"

namespace zorvex {

int ToColorFormat(int pixelFormat) {
  switch (pixelFormat) {
    case 0:  // AV_PIX_FMT_YUV420P
      return 2;
    case 2:  // AV_PIX_FMT_RGB24
      return 1;
    case 12:  // AV_PIX_FMT_YUVJ420P
      return 7;
    case 25:  // AV_PIX_FMT_NV12
      return 3;
    default:
      return 0;
  }
}

int OutputHeight(int w, int h) {
  if (h < 9 * w / 16) return (9 * w / 16) & ~1;
  if (9 * w / 14 < h && h < 3 * w / 4) return (3 * w / 4) & ~1;
  return h;
}

namespace {

// One audio unit of the host's pull.
constexpr double kUnitSeconds = 0.02;
// How far ahead of the sound a picture may be shown when the stream gives
// no frame rate.
constexpr double kUnknownRateFrameSeconds = 0.1;

// Makes sure the clock's buffer holds n bytes; the clock's buffers come from
// AllocateZeroed.
bool EnsureBuffer(uint8_t** buffer, uint32_t* bufferSize, uint32_t n) {
  if (*buffer != nullptr && *bufferSize >= n) return true;
  uint8_t* grown = AllocateZeroed(n);
  if (grown == nullptr) return false;
  FreeZeroed(*buffer);
  *buffer = grown;
  *bufferSize = n;
  return true;
}

}  // namespace

int PictureDelivery::OnVideoTick(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize) {
  if (s.freeRunning) return DeliverNext(s, buffer, bufferSize);
  if (s.endOfStream && !s.endAnnounced) return 0;  // the last picture went out; 2050 is next
  if (s.paused || s.endOfStream) return RepeatLastPicture(s, *buffer, *bufferSize, true);
  if (s.audioOnly) {
    if (!audioOnlyPicture) return 0;
    return ShowAudioOnlyPicture(s, buffer, bufferSize);
  }
  if (s.picturesReceived == 0) return ShowPlaceholder(s, buffer, bufferSize, true);
  // Sound that came late, behind the picture on screen, does not take the
  // pictures back from their own time: they follow it again once it has
  // caught up with them. Sound that ran dry holds them (the one on screen
  // stands) until it comes back, or until it has been gone for longer than
  // a starvation lasts: a host that stops pulling then is seen here too.
  const bool soundLeads = s.audioFlowing && !s.SoundGoneBy(TickCount()) &&
                          !(s.picturesAlone && s.soundTime + kUnitSeconds < s.lastPictureTime);
  if (!s.noAudio && soundLeads) {
    s.pacedBySound = true;
    s.picturesAlone = false;
    return SyncToAudio(s, buffer, bufferSize);
  }
  if (s.pacedBySound.exchange(false)) {
    // The sound stopped under the pictures (it ended, or stayed away past
    // the grace): they go on at their own time from where it stopped,
    // anchored afresh there, so none is dropped for the time the sound
    // paced them (nor for the grace they stood).
    s.picturesAlone = true;
    s.wallClockBase = 0.0;
  }
  // Without audio, after it, or before it with no usable frame rate, the
  // time stamps pace the pictures: they hold for variable-rate streams,
  // where a nominal rate does not.
  if (s.noAudio || s.picturesAlone || s.frameRate == 0) {
    return PaceByTimestamps(s, buffer, bufferSize);
  }
  return PaceByFrameRate(s, buffer, bufferSize);
}

int PictureDelivery::RepeatLastPicture(PlaybackSession& s, uint8_t* buffer, uint32_t bufferSize,
                                       bool withOverlay) {
  const DeliveryState& d = s.delivery;
  if (d.lastPicture != nullptr) {
    buffer = d.lastPicture;  // the pool buffer it went out in, of lastPictureSize bytes
  } else if (d.lastPictureSize == 0 || buffer == nullptr || d.lastPictureSize > bufferSize) {
    // The clock's buffer is remade by Open: never repeat more than it holds.
    return 0;
  }
  if (!gate.Enter()) return 0;
  int size = 0;
  EventTarget* target = s.closed ? nullptr : gate.TargetLocked();
  if (target != nullptr) {
    int w = s.pictureWidth, h = s.pictureHeight;
    if (withOverlay) ApplyOverlays(buffer, w, h, s.lastPictureTime);
    // The styled cues are already on the repeated picture, drawn at its own
    // time; blending them again would build up every half-transparent pixel.
    DeliveredPicture info{ToColorFormat(d.lastPixelFormat), buffer,
                          static_cast<int32_t>(d.lastPictureSize), w, h};
    PictureStamp stamp = d.lastStamp;
    stamp.repeat = true;
    target->OnEvent(kPipelinePicture, reinterpret_cast<intptr_t>(&info),
                    reinterpret_cast<intptr_t>(&stamp), 0, 0);
    size = static_cast<int>(d.lastPictureSize);
  }
  gate.Leave();
  return size;
}

int PictureDelivery::DeliverNext(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize) {
  // Paused, nothing goes out; at the end the queue is empty. No stand-in:
  // the first picture the host gets is the file's.
  if (s.paused || s.endOfStream) return 0;
  // An audio-only file's still picture goes out once, when it has one.
  if (s.audioOnly && (!audioOnlyPicture || s.delivery.placeholderShown)) return 0;
  double pts = 0;
  uint64_t takenIn = 0;
  const int size =
      TakeAndDeliver(s, buffer, bufferSize, &pts, &takenIn, !s.audioOnly, /*positionFirst=*/true);
  if (size > 0 && s.audioOnly) s.delivery.placeholderShown = true;
  return size;
}

int PictureDelivery::PaceByFrameRate(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize) {
  // A seek or a resume restarts the beat from the host's thread while this
  // one runs: the start is read once, and a restart seen halfway (a count
  // or a start of 0) anchors afresh rather than counting from tick 0, which
  // would drop every picture as late and race the pictures ahead of the
  // sound.
  uint32_t start = s.pacingStart;
  if (s.pacedCount == 0 || start == 0) {
    s.pacedCount = 1;
    start = std::max<uint32_t>(TickCount(), 1);
    s.pacingStart = start;
  }
  uint32_t elapsed = TickCount() - start;
  if (elapsed / 1000.0 < static_cast<double>(s.pacedCount) / s.frameRate) return 0;
  ++s.pacedCount;
  // Faster than the beat: the pictures whose turn has passed too are dropped.
  while (elapsed / 1000.0 >= static_cast<double>(s.pacedCount) / s.frameRate &&
         queues.pictures.DropFrontIfFollowed()) {
    ++s.pacedCount;
    ++s.picturesDropped;
  }
  double pts = 0;
  uint64_t takenIn = 0;
  // The position is the picture's before the host hears of it: a host that
  // reads it in reaction to the picture reads the picture's time.
  return TakeAndDeliver(s, buffer, bufferSize, &pts, &takenIn, true, /*positionFirst=*/true);
}

int PictureDelivery::SyncToAudio(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize) {
  if (s.position < s.lastPictureTime) return 0;
  // Of the pictures the audio has passed, only the latest is shown.
  s.picturesDropped += queues.pictures.DropWhileNextDue(s.position);
  // Nor one more than a frame ahead of the sound (a key picture decoded
  // seconds early while the video catches up): the one on screen stands
  // until its turn.
  QueuedPicture next;
  const double frame = s.frameRate > 0 ? 1.0 / s.frameRate : kUnknownRateFrameSeconds;
  if (s.lastPictureTime != 0.0 && queues.pictures.Front(&next) &&
      next.pts > s.position + frame) {
    return 0;
  }
  double pts = 0;
  uint64_t takenIn = 0;
  int size = TakeAndDeliver(s, buffer, bufferSize, &pts, &takenIn, true);
  if (size == 0) return 0;
  // The position stays the sound's: set from the picture (up to a frame
  // ahead of it, or behind when late), the next unit would step it back.
  queues.pictures.IfCurrent(takenIn, [&] {
    s.lastPictureTime = pts;
    s.shownSinceSeek = pts;
  });
  return size;
}

int PictureDelivery::PaceByTimestamps(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize) {
  const double now = static_cast<double>(WallClockMicros()) / 1000000.0;
  QueuedPicture front;
  if (!queues.pictures.Front(&front)) return 0;
  // Anchored once (again after a seek or a resume), not at every picture,
  // so the beat's lateness does not add up.
  // Read once: a seek or a resume clears it from the host's thread (see
  // PaceByFrameRate).
  double base = s.wallClockBase;
  if (base == 0.0) {
    base = now;
    s.wallClockBase = now;
    // Where the sound stopped (the end of its last unit), the next picture
    // waits for its own time.
    double heard = s.position;
    if (s.picturesAlone) {
      // Never before the picture on screen (a resume, long after the sound).
      heard = std::max(s.soundTime + kUnitSeconds, s.lastPictureTime.load());
    }
    s.basePts = !s.noAudio && heard > 0.0 && heard < front.pts ? heard : front.pts;
  }
  const double shownUpTo = s.basePts + (now - base);
  if (front.pts > shownUpTo) return 0;
  s.picturesDropped += queues.pictures.DropWhileNextDue(shownUpTo);
  double pts = 0;
  uint64_t takenIn = 0;
  // The position is the picture's before the host hears of it: a host that
  // reads it in reaction to the picture reads the picture's time.
  return TakeAndDeliver(s, buffer, bufferSize, &pts, &takenIn, true, /*positionFirst=*/true);
}

void PictureDelivery::Hold(uint8_t* picture) {
  if (held == picture) return;
  pool.Release(held);
  held = picture;
}

void PictureDelivery::ReleaseHeld(PlaybackSession& s) {
  s.delivery.lastPicture = nullptr;
  s.delivery.lastPictureSize = 0;
  Hold(nullptr);
}

int PictureDelivery::TakeAndDeliver(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize,
                                    double* pts, uint64_t* takenIn, bool withOverlay,
                                    bool positionFirst) {
  auto moveTo = [&](double t) {
    if (!positionFirst) return;
    queues.pictures.IfCurrent(*takenIn, [&] {
      // A file without pictures of its own keeps the sound's position.
      if (!s.audioOnly) {
        s.position = t;
        s.positionMs = t * 1000.0;
      }
      s.lastPictureTime = t;
      s.shownSinceSeek = t;
    });
  };
  if (s.canvas.empty()) {
    // The picture keeps its shape: the host gets the pool buffer itself (the
    // overlay is blended into it), and it stays for the repeats.
    QueuedPicture entry;
    if (!queues.pictures.Take(&entry, takenIn)) return 0;
    const int w = entry.width, h = entry.height;
    const size_t picBytes = static_cast<size_t>(w) * h * 3 / 2;
    int size = 0;
    if (w > 0 && h > 0 && entry.size >= picBytes) {
      *pts = entry.pts;
      if (withOverlay) ApplyOverlays(entry.data, w, h, *pts);
      if (withOverlay) ApplyStyled(s, entry.data, w, h, *pts);
      Hold(entry.data);
      s.delivery.lastPicture = entry.data;
      size = static_cast<int>(picBytes);
      moveTo(entry.pts);
      DeliverPicture(s, entry.data, size, w, h, entry.pixelFormat,
                     PictureStamp{entry.pts, entry.index, false});
    } else {
      pool.Release(entry.data);
    }
    queues.pictures.Delivered();
    return size;
  }
  // Grow the clock's buffer to the picture due, so no picture is written past it.
  QueuedPicture front;
  if (!queues.pictures.Front(&front)) return 0;
  const uint32_t need =
      s.canvas.empty()
          ? front.size
          : static_cast<uint32_t>(static_cast<uint64_t>(s.canvasWidth) * s.canvasHeight * 3 / 2);
  if (!EnsureBuffer(buffer, bufferSize, need)) return 0;
  int w = 0, h = 0, format = 0;
  int size = TakePicture(s, *buffer, *bufferSize, &w, &h, &format, pts, takenIn);
  if (size > 0) {
    if (withOverlay) ApplyOverlays(*buffer, w, h, *pts);
    if (withOverlay) ApplyStyled(s, *buffer, w, h, *pts);
    moveTo(*pts);
    DeliverPicture(s, *buffer, size, w, h, format, PictureStamp{*pts, takenIndex, false});
  }
  // The end of the stream is reported only after the last picture went out.
  queues.pictures.Delivered();
  return size;
}

int PictureDelivery::TakePicture(const PlaybackSession& s, uint8_t* dst, uint32_t dstSize,
                                 int* outWidth, int* outHeight, int* outFormat, double* outPts,
                                 uint64_t* takenIn) {
  if (dst == nullptr || dstSize == 0) return 0;
  QueuedPicture entry;
  if (!queues.pictures.Take(&entry, takenIn)) return 0;
  const int w = entry.width, h = entry.height;
  const size_t picBytes = static_cast<size_t>(w) * h * 3 / 2;
  uint32_t written = 0;
  if (w <= 0 || h <= 0 || entry.size < picBytes) {
    pool.Release(entry.data);
    return 0;
  }
  const std::vector<uint8_t>& canvas = s.canvas;
  if (!canvas.empty()) {
    // The picture must fit the canvas made at Open: same width, no taller.
    const int ow = s.canvasWidth, oh = s.canvasHeight;
    if (w != ow || h > oh || static_cast<size_t>(ow) * oh * 3 / 2 > dstSize) {
      pool.Release(entry.data);
      return 0;
    }
    const int top = ((oh - h) / 2) & ~1;
    const size_t yTop = static_cast<size_t>(top) * w;
    const size_t yPic = static_cast<size_t>(w) * h;
    const size_t yAll = static_cast<size_t>(ow) * oh;
    const size_t cTop = yTop / 4, cPic = yPic / 4, cAll = yAll / 4;
    // Bars come from the black canvas, the middle from the picture: the same
    // bytes as composing on the canvas and copying it, in one pass.
    auto plane = [&](size_t dstOff, size_t srcOff, size_t topBytes, size_t picPlane,
                     size_t allBytes) {
      std::memcpy(dst + dstOff, canvas.data() + dstOff, topBytes);
      std::memcpy(dst + dstOff + topBytes, entry.data + srcOff, picPlane);
      std::memcpy(dst + dstOff + topBytes + picPlane, canvas.data() + dstOff + topBytes + picPlane,
                  allBytes - topBytes - picPlane);
    };
    plane(0, 0, yTop, yPic, yAll);
    plane(yAll, yPic, cTop, cPic, cAll);
    plane(yAll + cAll, yPic + cPic, cTop, cPic, cAll);
    *outWidth = ow;
    *outHeight = oh;
    written = static_cast<uint32_t>(yAll + 2 * cAll);
  } else {
    if (picBytes > dstSize) {
      pool.Release(entry.data);
      return 0;
    }
    std::memcpy(dst, entry.data, picBytes);
    *outWidth = w;
    *outHeight = h;
    written = static_cast<uint32_t>(picBytes);
  }
  *outFormat = entry.pixelFormat;
  *outPts = entry.pts;
  takenIndex = entry.index;
  pool.Release(entry.data);
  return static_cast<int>(written);
}

void PictureDelivery::ApplyOverlays(uint8_t* picture, int w, int h, double t) {
  queues.overlays.With([&](std::deque<SubtitleOverlay*>& held) {
    if (held.empty()) return;
    SubtitleOverlay* ov = held.front();
    SubtitleOverlay* next = held.size() > 1 ? held[1] : nullptr;
    const double start = ov->pts + static_cast<float>(ov->sub.start_display_time) / 1000.0f;
    const double end = ov->pts + static_cast<float>(ov->sub.end_display_time) / 1000.0f;
    if (t > end || (next != nullptr && t > next->pts)) {
      queues.overlays.DropFront(held);
      return;
    }
    const unsigned flagged = ov->sub.num_rects < 8 ? ov->sub.num_rects : 8;
    int remaining = 40;
    for (unsigned i = 0; i < flagged; ++i) {
      if (ov->ready[i] && ov->sub.rects[i] != nullptr) remaining += ov->sub.rects[i]->h;
    }
    for (unsigned i = 0; i < flagged; ++i) {
      OverlayBitmap* rect = ov->sub.rects[i];
      if (!ov->ready[i] || rect == nullptr) continue;
      rect->x = (w - rect->w) / 2;
      rect->y = h - remaining;
      remaining -= rect->h;
    }
    if (t < start) return;
    const PicturePlanes planes = I420FramePlanes(picture, w, h);
    for (unsigned i = 0; i < flagged; ++i) {
      OverlayBitmap* rect = ov->sub.rects[i];
      if (ov->ready[i] && rect != nullptr && rect->w > 0 && rect->h > 0) {
        BlendOverlayBitmapInk(planes, rect, &ov->ink[i], w, h);
      }
    }
  });
}

void PictureDelivery::ApplyStyled(const PlaybackSession& s, uint8_t* picture, int w, int h,
                                  double t) {
  if (s.styled == nullptr || w <= 0 || h <= 0) return;
  // Drawn at the picture's own time, so fades and karaoke move with it.
  s.styled->Draw(I420FramePlanes(picture, w, h), w, h, std::llround(t * 1000.0));
}

void PictureDelivery::DeliverPicture(PlaybackSession& s, uint8_t* data, int size, int w, int h,
                                     int pixelFormat, PictureStamp stamp, bool placeholder) {
  s.pictureWidth = w;
  s.pictureHeight = h;
  s.delivery.lastPixelFormat = pixelFormat;
  s.delivery.lastPictureSize = static_cast<uint32_t>(size);
  if (placeholder) stamp = PictureStamp{0.0, -1, true};
  s.delivery.lastStamp = stamp;
  if (data != held) {
    // From the clock's buffer: the pool buffer kept before is not shown again.
    s.delivery.lastPicture = nullptr;
    Hold(nullptr);
  }
  if (!gate.Enter()) return;
  if (!s.closed && gate.TargetLocked() != nullptr) {
    // The start notice comes with the first real picture, even when one
    // arrived while the stand-in was being sent; the exchange keeps it to
    // one against the audio pull's.
    if (!placeholder && s.picturesReceived > 0 && !startNotified.exchange(true)) {
      gate.TargetLocked()->OnEvent(kPipelineStarted, 0, 0, 0, 0);
    }
    // The host may have detached, or closed (or a Close may have given up
    // on it), inside the 2054 call.
    EventTarget* target = s.closed ? nullptr : gate.TargetLocked();
    if (target != nullptr) {
      DeliveredPicture info{ToColorFormat(pixelFormat), data, size, w, h};
      target->OnEvent(kPipelinePicture, reinterpret_cast<intptr_t>(&info),
                      reinterpret_cast<intptr_t>(&stamp), 0, 0);
    }
  }
  gate.Leave();
}

int PictureDelivery::ShowAudioOnlyPicture(PlaybackSession& s, uint8_t** buffer,
                                          uint32_t* bufferSize) {
  if (queues.pictures.Bytes() == 0) return ShowPlaceholder(s, buffer, bufferSize, false);
  double pts = 0;
  uint64_t takenIn = 0;
  int size = TakeAndDeliver(s, buffer, bufferSize, &pts, &takenIn, false);
  if (size > 0) s.delivery.placeholderShown = true;
  return size;
}

int PictureDelivery::ShowPlaceholder(PlaybackSession& s, uint8_t** buffer, uint32_t* bufferSize,
                                     bool black) {
  if (!s.delivery.placeholderShown) {
    int w = 0, h = 0;
    int size = LoadPlaceholder(buffer, bufferSize, &w, &h, black ? kBlackBitmap : kMusicNoteBitmap);
    if (size == 0) return 0;
    DeliverPicture(s, *buffer, size, w, h, 0, PictureStamp{}, /*placeholder=*/true);
    s.delivery.placeholderShown = true;
    return size;
  }
  return RepeatLastPicture(s, *buffer, *bufferSize, false);
}

int PictureDelivery::LoadPlaceholder(uint8_t** buffer, uint32_t* bufferSize, int* width,
                                     int* height, int resourceId) {
  std::span<const uint8_t> bmp = FindResource(resourceId);
  // A 24-bit bottom-up BMP: file header, info header, rows padded to 4 bytes.
  if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') return 0;
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 |
                                 static_cast<uint32_t>(bmp[at + 3]) << 24);
  };
  const uint32_t offset = u32(10);
  const int32_t w = static_cast<int32_t>(u32(18));
  const int32_t hRaw = static_cast<int32_t>(u32(22));
  const uint16_t bits = static_cast<uint16_t>(bmp[28] | bmp[29] << 8);
  const bool bottomUp = hRaw > 0;
  const int32_t h = bottomUp ? hRaw : -hRaw;
  if (bits != 24 || w <= 0 || h <= 0 || w > 8192 || h > 8192) return 0;
  const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~static_cast<size_t>(3);
  if (offset > bmp.size() || bmp.size() - offset < stride * h) return 0;
  const uint32_t size = static_cast<uint32_t>(w) * h * 3 / 2;
  if (!EnsureBuffer(buffer, bufferSize, size)) return 0;
  *width = w;
  *height = h;
  // The converter reads blue, green, red rows top-down, each `stride` apart.
  uint8_t* rgb = pool.Acquire(stride * h);
  if (rgb == nullptr) return 0;
  for (int32_t row = 0; row < h; ++row) {
    const int32_t srcRow = bottomUp ? h - 1 - row : row;
    std::memcpy(rgb + stride * row, bmp.data() + offset + stride * srcRow, stride);
  }
  ConvertRgb24ToI420(rgb, *buffer, w, h);
  pool.Release(rgb);
  return static_cast<int>(size);
}

}  // namespace zorvex
