// Picture delivery at each clock tick: which picture goes to the host now,
// on what canvas, with which overlay, and the built-in pictures.
#include <cstdlib>
#include <cstring>

#include "host/ffmpeg_media_file.h"
#include "imageconv/rgb_to_i420.h"
#include "runtime/resources.h"
#include "runtime/time.h"
#include "subtitles/presentation/blend.h"
#include "subtitles/presentation/overlay.h"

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

// Makes sure the clock's buffer holds n bytes; the clock's buffers are malloc'd.
bool EnsureBuffer(uint8_t** buffer, uint32_t* bufferSize, uint32_t n) {
  if (*buffer != nullptr && *bufferSize >= n) return true;
  auto* grown = static_cast<uint8_t*>(std::malloc(n));
  if (grown == nullptr) return false;
  std::memset(grown, 0, n);
  std::free(*buffer);
  *buffer = grown;
  *bufferSize = n;
  return true;
}

}  // namespace

int CFFmpegMediaFile::OnVideoTick(uint8_t** buffer, uint32_t* bufferSize, int*, int*) {
  if (paused || endOfStream) return RepeatLastPicture(*buffer, *bufferSize, true);
  if (audioOnly) {
    if (!audioOnlyPicture) return 0;
    return ShowAudioOnlyPicture(buffer, bufferSize);
  }
  if (picturesReceived == 0) return ShowPlaceholder(buffer, bufferSize, true);
  if (noAudio && frameRate == 0) return PaceByTimestamps(buffer, bufferSize);
  if (noAudio || !audioFlowing) return PaceByFrameRate(buffer, bufferSize);
  return SyncToAudio(buffer, bufferSize);
}

int CFFmpegMediaFile::RepeatLastPicture(uint8_t* buffer, uint32_t bufferSize, bool withOverlay) {
  // The clock's buffer is remade by Open: never repeat more than it holds.
  if (lastPictureSize == 0 || buffer == nullptr || lastPictureSize > bufferSize) return 0;
  if (!LockListener()) return 0;
  int size = 0;
  if (listener != nullptr) {
    int w = pictureWidth, h = pictureHeight;
    if (withOverlay) ApplyOverlays(buffer, w, h, lastPictureTime);
    PictureInfo info{ToColorFormat(lastPixelFormat), buffer, static_cast<int32_t>(lastPictureSize),
                     w, h};
    listener->OnEvent(this, kEventPicture, reinterpret_cast<intptr_t>(&info), 0, 0, 0);
    size = static_cast<int>(lastPictureSize);
  }
  workers->listenerLock.unlock();
  return size;
}

int CFFmpegMediaFile::PaceByFrameRate(uint8_t** buffer, uint32_t* bufferSize) {
  if (pacedCount == 0) {
    pacedCount = 1;
    pacingStart = TickCount();
  }
  uint32_t elapsed = TickCount() - pacingStart;
  if (elapsed / 1000.0 < static_cast<double>(pacedCount) / frameRate) return 0;
  ++pacedCount;
  double pts = 0;
  int size = TakeAndDeliver(buffer, bufferSize, &pts, true);
  if (size == 0) return 0;
  position = pts;
  lastPictureTime = pts;
  positionMs = pts * 1000.0;
  return size;
}

int CFFmpegMediaFile::SyncToAudio(uint8_t** buffer, uint32_t* bufferSize) {
  if (position < lastPictureTime) return 0;
  double pts = 0;
  int size = TakeAndDeliver(buffer, bufferSize, &pts, true);
  if (size == 0) return 0;
  lastPictureTime = pts;
  positionMs = pts * 1000.0;
  return size;
}

int CFFmpegMediaFile::PaceByTimestamps(uint8_t** buffer, uint32_t* bufferSize) {
  double now = static_cast<double>(WallClockMicros()) / 1000000.0;
  if (wallClockBase == 0.0) wallClockBase = now;
  double next;
  {
    std::lock_guard g(workers->videoLock);
    if (videoQueue.empty()) return 0;
    next = videoQueue.front().pts;
  }
  if (!(now > wallClockBase + (next - position))) return 0;
  double pts = 0;
  int size = TakeAndDeliver(buffer, bufferSize, &pts, true);
  if (size == 0) return 0;
  position = next;
  positionMs = next * 1000.0;
  wallClockBase = now;
  return size;
}

int CFFmpegMediaFile::TakeAndDeliver(uint8_t** buffer, uint32_t* bufferSize, double* pts,
                                     bool withOverlay) {
  // Grow the clock's buffer to the picture due, so no picture is written past it.
  uint32_t need = 0;
  {
    std::lock_guard g(workers->videoLock);
    if (videoQueue.empty()) return 0;
    const QueuedPicture& front = videoQueue.front();
    int outHeight = canvas.empty() ? front.height : canvasHeight;
    need = canvas.empty() ? front.size : static_cast<uint32_t>(canvasWidth) * outHeight * 3 / 2;
  }
  if (!EnsureBuffer(buffer, bufferSize, need)) return 0;
  int w = 0, h = 0, format = 0;
  int size = TakePicture(*buffer, *bufferSize, &w, &h, &format, pts);
  if (size > 0) {
    if (withOverlay) ApplyOverlays(*buffer, w, h, *pts);
    DeliverPicture(*buffer, size, w, h, format);
  }
  // The end of the stream is reported only after the last picture went out.
  std::lock_guard g(workers->videoLock);
  pictureInFlight = false;
  return size;
}

int CFFmpegMediaFile::TakePicture(uint8_t* dst, uint32_t dstSize, int* outWidth, int* outHeight,
                                  int* outFormat, double* outPts) {
  QueuedPicture entry;
  {
    std::lock_guard g(workers->videoLock);
    if (dst == nullptr || dstSize == 0 || videoQueue.empty()) return 0;
    entry = videoQueue.front();
    videoQueue.pop_front();
    videoBytes -= entry.size;
    pictureInFlight = true;
  }
  const int w = entry.width, h = entry.height;
  const size_t picBytes = static_cast<size_t>(w) * h * 3 / 2;
  uint32_t written = 0;
  if (w <= 0 || h <= 0 || entry.size < picBytes) {
    bufferPool.Release(entry.data);
    return 0;
  }
  if (!canvas.empty()) {
    // The picture must fit the canvas made at Open: same width, no taller.
    const int ow = canvasWidth, oh = canvasHeight;
    if (w != ow || h > oh || static_cast<size_t>(ow) * oh * 3 / 2 > dstSize) {
      bufferPool.Release(entry.data);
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
      bufferPool.Release(entry.data);
      return 0;
    }
    std::memcpy(dst, entry.data, picBytes);
    *outWidth = w;
    *outHeight = h;
    written = static_cast<uint32_t>(picBytes);
  }
  *outFormat = entry.pixelFormat;
  *outPts = entry.pts;
  bufferPool.Release(entry.data);
  return static_cast<int>(written);
}

void CFFmpegMediaFile::ApplyOverlays(uint8_t* picture, int w, int h, double t) {
  std::lock_guard g(workers->overlayLock);
  if (overlayQueue.empty()) return;
  SubtitleOverlay* ov = overlayQueue.front();
  SubtitleOverlay* next = overlayQueue.size() > 1 ? overlayQueue[1] : nullptr;
  const double start = ov->pts + static_cast<float>(ov->sub.start_display_time) / 1000.0f;
  const double end = ov->pts + static_cast<float>(ov->sub.end_display_time) / 1000.0f;
  if (t > end || (next != nullptr && t > next->pts)) {
    DropOverlayLocked();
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
      BlendOverlayBitmap(planes, rect, w, h);
    }
  }
}

void CFFmpegMediaFile::DeliverPicture(uint8_t* data, int size, int w, int h, int pixelFormat,
                                      bool placeholder) {
  pictureWidth = w;
  pictureHeight = h;
  lastPixelFormat = pixelFormat;
  lastPictureSize = static_cast<uint32_t>(size);
  if (!LockListener()) return;
  if (listener != nullptr) {
    // The start notice comes with the first real picture, even when one
    // arrived while the stand-in was being sent.
    if (!placeholder && !startNotified && picturesReceived > 0) {
      startNotified = true;
      listener->OnEvent(this, kEventPlaybackStarted, 0, 0, 0, 0);
    }
    // The host may have detached inside the 2054 call.
    if (listener != nullptr) {
      PictureInfo info{ToColorFormat(pixelFormat), data, size, w, h};
      listener->OnEvent(this, kEventPicture, reinterpret_cast<intptr_t>(&info), 0, 0, 0);
    }
  }
  workers->listenerLock.unlock();
}

int CFFmpegMediaFile::ShowAudioOnlyPicture(uint8_t** buffer, uint32_t* bufferSize) {
  bool queued;
  {
    std::lock_guard g(workers->videoLock);
    queued = videoBytes > 0;
  }
  if (!queued) return ShowPlaceholder(buffer, bufferSize, false);
  double pts = 0;
  int size = TakeAndDeliver(buffer, bufferSize, &pts, false);
  if (size > 0) placeholderShown = true;
  return size;
}

int CFFmpegMediaFile::ShowPlaceholder(uint8_t** buffer, uint32_t* bufferSize, bool black) {
  if (!placeholderShown) {
    int w = 0, h = 0;
    int size = LoadPlaceholder(buffer, bufferSize, &w, &h, black ? kBlackBitmap : kMusicNoteBitmap);
    if (size == 0) return 0;
    DeliverPicture(*buffer, size, w, h, 0, /*placeholder=*/true);
    placeholderShown = true;
    return size;
  }
  return RepeatLastPicture(*buffer, *bufferSize, false);
}

int CFFmpegMediaFile::LoadPlaceholder(uint8_t** buffer, uint32_t* bufferSize, int* width,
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
  uint8_t* rgb = bufferPool.Acquire(stride * h);
  if (rgb == nullptr) return 0;
  for (int32_t row = 0; row < h; ++row) {
    const int32_t srcRow = bottomUp ? h - 1 - row : row;
    std::memcpy(rgb + stride * row, bmp.data() + offset + stride * srcRow, stride);
  }
  ConvertRgb24ToI420(rgb, *buffer, w, h);
  bufferPool.Release(rgb);
  return static_cast<int>(size);
}

}  // namespace zorvex
