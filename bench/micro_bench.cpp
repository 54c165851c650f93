// SPDX-License-Identifier: LGPL-2.1-or-later
// Micro-benchmarks, each registered beside the anchor it is judged against so
// that both run in the same process on the same data. bench/report.py reads
// the JSON output and turns pairs into ratios.
#include <benchmark/benchmark.h>
#include <libyuv/convert.h>
#include <libyuv/cpu_id.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "host/ffmpeg_media_file.h"
#include "imageconv/rgb_to_i420.h"
#include "pipeline/video_model.h"
#include "subtitles/presentation/blend.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle_raster.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

namespace zorvex {
namespace {

// Times RGB to I420 conversion, subtitle drawing and blending, and the copying of pictures and
// audio. Helpers build repeatable random input or draw a fixed cue outside the timed loops, and
// most benchmarks then run one library call over and over on the same buffers. The two that go
// through a playing instance stop its workers, feed its queues themselves and report only the time
// of the take. Before any benchmark runs, main compares the converters' outputs byte by byte and
// stores the differences in the report's context, so that speed can be read beside accuracy.
// Buffers must be sized and clips chosen to match the dimensions passed along with them.
std::string ClipDir() {
  // The environment variable wins over the compiled-in directory whenever it is set, even to an
  // empty string.
  const char* env = std::getenv("ZORVEX_BENCH_CLIP_DIR");
  return env != nullptr ? env : ZORVEX_BENCH_CLIP_DIR;
}

// Each byte becomes one UTF-16 unit, which is right for ASCII paths only: a two-byte UTF-8 letter
// would turn into two wrong characters.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The same seed gives the same bytes in every run, so timings and output comparisons can be set
// against earlier ones. Only the low 8 bits of each generated number are kept.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(gen());
  return v;
}

// ---------------------------------------------------------------- RGB to I420

struct RgbCase {
  int w, h;
  // The source holds Rgb24RowStride(w) bytes for each row, the destination a full luma plane and
  // two quarter-size chroma planes: 480x360 needs 172800 + 2 * 43200 = 259200 bytes. The sizes
  // assume even dimensions.
  std::vector<uint8_t> src, dst;
  RgbCase(int w, int h)
      : w(w),
        h(h),
        src(RandomBytes(static_cast<size_t>(Rgb24RowStride(w)) * h, 7)),
        dst(static_cast<size_t>(w) * h * 3 / 2) {}
};

// What a first attempt looks like: floating point, one pixel at a time, the
// chroma computed at the top-left pixel of each block. The scalar converter
// is judged against it.
void NaiveRgb24ToI420(const uint8_t* src, uint8_t* dst, int w, int h) {
  const int64_t stride = Rgb24RowStride(w);
  uint8_t* yp = dst;
  uint8_t* up = dst + static_cast<size_t>(w) * h;
  // The planes lie back to back. At 480x360 luma fills 0 to 172799, U starts at 172800 and V at
  // 216000.
  uint8_t* vp = up + static_cast<size_t>(w) * h / 4;
  // Rounding comes before the range check because it can leave the byte range by itself: pure blue
  // gives U = 0.5 * 255 + 128 = 255.5, which rounds to 256 and would wrap to 0 without the limit.
  auto clamp = [](double v) {
    long r = std::lround(v);
    return static_cast<uint8_t>(r < 0 ? 0 : (r > 255 ? 255 : r));
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = src + y * stride + 3 * x;
      // Memory order is B, G, R, so p[2] is red and takes the 0.299 weight.
      yp[y * w + x] = clamp(0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0]);
      // Chroma is written once per 2x2 block, when the loop stands on its even row and column,
      // from the average of all four pixels. Reading p[3] to p[5] and the row below needs even
      // width and height, or the last column or row would reach past the picture.
      if ((x & 1) == 0 && (y & 1) == 0) {
        const uint8_t* q = p + stride;
        double b = (p[0] + p[3] + q[0] + q[3]) / 4.0;
        double g = (p[1] + p[4] + q[1] + q[4]) / 4.0;
        double r = (p[2] + p[5] + q[2] + q[5]) / 4.0;
        up[(y / 2) * (w / 2) + x / 2] = clamp(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
        vp[(y / 2) * (w / 2) + x / 2] = clamp(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
      }
    }
  }
}

void LibyuvJ420(const uint8_t* src, uint8_t* dst, int w, int h) {
  uint8_t* y = dst;
  uint8_t* u = dst + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(w) * h / 4;
  // libyuv's "RGB24" is B, G, R in memory: the order our converter reads.
  libyuv::RGB24ToJ420(src, static_cast<int>(Rgb24RowStride(w)), y, w, u, w / 2, v, w / 2, w, h);
}

// kLibyuv and kLibyuvSsse3 run the same call and differ only in the processor features libyuv may
// use. kNaive and kMemcpy are the slow and fast reference points.
enum class RgbImpl { kScalar, kMmx, kSse2, kLibyuv, kLibyuvSsse3, kNaive, kMemcpy };

void BM_Rgb24ToI420(benchmark::State& state, RgbImpl impl) {
  RgbCase c(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // The plain copy moves the whole source, at least 3 bytes a pixel, while an I420 buffer has room
  // for 1.5, so the destination must grow first.
  if (impl == RgbImpl::kMemcpy) c.dst.resize(c.src.size());
  // libyuv held to SSSE3 and below: the widest it would use on an SSE2-class processor.
  if (impl == RgbImpl::kLibyuvSsse3) {
    // The mask is global to the process and is set before the loop, so its cost stays out of the
    // timing.
    libyuv::MaskCpuFlags(libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 |
                         libyuv::kCpuHasSSSE3);
  }
  for (auto _ : state) {
    switch (impl) {
      case RgbImpl::kScalar:
        ConvertRgb24ToI420Scalar(c.src.data(), c.dst.data(), c.w, c.h, RgbToYuvCoefficients,
                                 LocateI420Planes);
        break;
      // Without the MMX build this case would do nothing and time an empty loop. The registration
      // below sits under the same condition, so the case is not reached then; the SSE2 case works
      // the same way.
      case RgbImpl::kMmx:
#if defined(ZORVEX_HAVE_RGB_TO_I420_MMX)
        ConvertRgb24ToI420Mmx(c.src.data(), c.dst.data(), c.w, c.h, RgbToYuvCoefficients,
                              LocateI420Planes);
#endif
        break;
      case RgbImpl::kSse2:
#if defined(ZORVEX_HAVE_RGB_TO_I420_SSE2)
        ConvertRgb24ToI420Sse2(c.src.data(), c.dst.data(), c.w, c.h, RgbToYuvCoefficients,
                               LocateI420Planes);
#endif
        break;
      case RgbImpl::kLibyuv:
      case RgbImpl::kLibyuvSsse3:
        LibyuvJ420(c.src.data(), c.dst.data(), c.w, c.h);
        break;
      case RgbImpl::kNaive:
        NaiveRgb24ToI420(c.src.data(), c.dst.data(), c.w, c.h);
        break;
      case RgbImpl::kMemcpy:
        // The same source bytes moved once, no arithmetic.
        std::memcpy(c.dst.data(), c.src.data(), c.src.size());
        break;
    }
    // Nothing reads the output, so the compiler has to be told that the buffer is used and memory
    // observed, or it could drop the work being timed.
    benchmark::DoNotOptimize(c.dst.data());
    benchmark::ClobberMemory();
  }
  // Gives libyuv all detected features back. Left out, every later libyuv benchmark in this
  // process would silently run at SSSE3 or below.
  if (impl == RgbImpl::kLibyuvSsse3) libyuv::MaskCpuFlags(-1);
  // Counts 3 source bytes a pixel for every implementation, whatever it writes and without row
  // padding, so the rates compare directly: 6220800 bytes for each 1080p pass.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c.w * c.h * 3);
}

// Starts with an arrow because it is appended to a registration. Each pair is width, then height,
// read back as range(0) and range(1). Real time makes the rates follow the wall clock instead of
// CPU time.
#define RGB_SIZES ->Args({480, 360})->Args({1920, 1080})->UseRealTime()
BENCHMARK_CAPTURE(BM_Rgb24ToI420, scalar, RgbImpl::kScalar) RGB_SIZES;
#if defined(ZORVEX_HAVE_RGB_TO_I420_MMX)
BENCHMARK_CAPTURE(BM_Rgb24ToI420, mmx, RgbImpl::kMmx) RGB_SIZES;
#endif
#if defined(ZORVEX_HAVE_RGB_TO_I420_SSE2)
BENCHMARK_CAPTURE(BM_Rgb24ToI420, sse2, RgbImpl::kSse2) RGB_SIZES;
#endif
BENCHMARK_CAPTURE(BM_Rgb24ToI420, libyuv_j420, RgbImpl::kLibyuv) RGB_SIZES;
BENCHMARK_CAPTURE(BM_Rgb24ToI420, libyuv_j420_ssse3, RgbImpl::kLibyuvSsse3) RGB_SIZES;
BENCHMARK_CAPTURE(BM_Rgb24ToI420, naive, RgbImpl::kNaive) RGB_SIZES;
BENCHMARK_CAPTURE(BM_Rgb24ToI420, memcpy, RgbImpl::kMemcpy) RGB_SIZES;

// Differing bytes and largest difference between two conversions of the same
// input, written into the benchmark context for the report.
std::string CompareOutputs(int w, int h, void (*a)(const uint8_t*, uint8_t*, int, int),
                           void (*b)(const uint8_t*, uint8_t*, int, int)) {
  RgbCase c(w, h);
  // Takes its size from the first output, so both converters must write the same I420 layout for
  // the byte-by-byte comparison to mean anything.
  std::vector<uint8_t> other(c.dst.size());
  a(c.src.data(), c.dst.data(), w, h);
  b(c.src.data(), other.data(), w, h);
  const size_t ySize = static_cast<size_t>(w) * h;
  size_t diffY = 0, diffC = 0;
  int maxDiff = 0;
  for (size_t i = 0; i < c.dst.size(); ++i) {
    // Both bytes are promoted to int before the subtraction, so 3 - 5 gives -2 and a distance of 2
    // rather than a wrapped 254.
    int d = std::abs(c.dst[i] - other[i]);
    // Picks the counter by position: bytes before ySize are luma, the rest are U and V together.
    if (d != 0) (i < ySize ? diffY : diffC)++;
    maxDiff = std::max(maxDiff, d);
  }
  char text[160];
  std::snprintf(text, sizeof text, "%zu of %zu luma and %zu of %zu chroma bytes differ, max %d",
                diffY, ySize, diffC, c.dst.size() - ySize, maxDiff);
  return text;
}

// Fixes the coefficients and plane layout so that the converter fits the four-argument function
// pointer CompareOutputs takes. The SSE2 and MMX entries do the same, with the same arguments, so
// only the implementation differs.
void ScalarEntry(const uint8_t* s, uint8_t* d, int w, int h) {
  ConvertRgb24ToI420Scalar(s, d, w, h, RgbToYuvCoefficients, LocateI420Planes);
}
#if defined(ZORVEX_HAVE_RGB_TO_I420_SSE2)
void Sse2Entry(const uint8_t* s, uint8_t* d, int w, int h) {
  ConvertRgb24ToI420Sse2(s, d, w, h, RgbToYuvCoefficients, LocateI420Planes);
}
#endif
#if defined(ZORVEX_HAVE_RGB_TO_I420_MMX)
void MmxEntry(const uint8_t* s, uint8_t* d, int w, int h) {
  ConvertRgb24ToI420Mmx(s, d, w, h, RgbToYuvCoefficients, LocateI420Planes);
}
#endif

// ---------------------------------------------------------------- subtitles

const char16_t kCue[] = u"The quick brown fox jumps over\nthe lazy dog beside the river";

// Owns the two buffers in rect.data and frees them at the end of its scope. It must not be copied,
// since both copies would free the same buffers.
struct DrawnCue {
  OverlayBitmap rect{};
  DrawnCue() {
    void* bits = nullptr;
    // std::size counts the terminating zero of the literal, so 1 is taken off to pass only the
    // visible text and its line break.
    auto bitmap = DrawSubtitleText(kCue, static_cast<int>(std::size(kCue) - 1), &bits, 1920, 81);
    if (bitmap == nullptr || !BitmapToOverlayBitmap(*bitmap, bits, &rect)) std::abort();
  }
  ~DrawnCue() {
    av_freep(&rect.data[0]);
    av_freep(&rect.data[1]);
  }
};

void BM_DrawSubtitle(benchmark::State& state) {
  for (auto _ : state) {
    void* bits = nullptr;
    auto bitmap = DrawSubtitleText(kCue, static_cast<int>(std::size(kCue) - 1), &bits, 1920, 81);
    OverlayBitmap rect{};
    if (bitmap == nullptr || !BitmapToOverlayBitmap(*bitmap, bits, &rect)) {
      state.SkipWithError("drawing failed");
      break;
    }
    benchmark::DoNotOptimize(rect.data[0]);
    // Freeing is part of the timed loop: each iteration makes new buffers, which would otherwise
    // pile up for as long as the benchmark runs.
    av_freep(&rect.data[0]);
    av_freep(&rect.data[1]);
  }
}
BENCHMARK(BM_DrawSubtitle)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The blend per picture of the cue where the instance puts it (centred, its
// bottom 40 rows above the edge), with a given kernel, with or without the
// ink spans measured when the bitmap is made.
void BlendSubtitle1080p(benchmark::State& state, BlendBlocksFunction kernel, bool useInk) {
  DrawnCue cue;
  const int w = 1920, h = 1080;
  // This one picture is blended over in every iteration, so from the second on it already carries
  // the cue. Only the first pass sees pure random bytes.
  std::vector<uint8_t> picture = RandomBytes(static_cast<size_t>(w) * h * 3 / 2, 3);
  cue.rect.x = (w - cue.rect.w) / 2;
  // A cue 160 rows high would start at 1080 - 40 - 160 = 880 and end 40 rows above the bottom
  // edge.
  cue.rect.y = h - 40 - cue.rect.h;
  InkExtents ink;
  // Measured before the loop, so the blend figures leave this cost out; BM_MeasureInk times it
  // separately.
  if (useInk && !MeasureInk(cue.rect, &ink)) std::abort();
  const PicturePlanes planes = I420FramePlanes(picture.data(), w, h);
  for (auto _ : state) {
    // A null ink pointer makes the blend cover every column of the rectangle.
    BlendOverlayBitmapWith(kernel, planes, &cue.rect, useInk ? &ink : nullptr, w, h);
    benchmark::ClobberMemory();
  }
  state.counters["rect_w"] = cue.rect.w;
  state.counters["rect_h"] = cue.rect.h;
}

// What the library does per picture: the ink spans and the kernel cpuid chose.
void BM_BlendSubtitle1080p(benchmark::State& state) {
  // The kernel is chosen once, as the argument is evaluated, and not inside the timed loop.
  BlendSubtitle1080p(state, SelectedBlendBlocks(), true);
}
BENCHMARK(BM_BlendSubtitle1080p)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Every column of the rectangle with the plain kernel: the blend before the
// ink spans and SIMD.
void BM_BlendSubtitle1080pPlain(benchmark::State& state) {
  BlendSubtitle1080p(state, BlendBlocksScalar, false);
}
BENCHMARK(BM_BlendSubtitle1080pPlain)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The ink spans with the plain kernel.
void BM_BlendSubtitle1080pInk(benchmark::State& state) {
  BlendSubtitle1080p(state, BlendBlocksScalar, true);
}
BENCHMARK(BM_BlendSubtitle1080pInk)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Measuring the ink, once per bitmap.
void BM_MeasureInk(benchmark::State& state) {
  DrawnCue cue;
  InkExtents ink;
  for (auto _ : state) {
    MeasureInk(cue.rect, &ink);
    benchmark::DoNotOptimize(ink.data());
  }
}
BENCHMARK(BM_MeasureInk)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- picture copies

constexpr int kW = 1920, kH = 1080;
// 1920 * 1080 * 3 / 2 = 3110400 bytes, one full I420 picture.
constexpr size_t kPictureBytes = static_cast<size_t>(kW) * kH * 3 / 2;

void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> src = RandomBytes(n, 5), dst(n);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * n);
}
// The two sizes are one 1080p picture and one 20 ms unit of audio: 882 frames at 44100 Hz, each 2
// channels of 2 bytes, make 3528. They are the plain-copy counterparts of the picture and audio
// benchmarks below.
BENCHMARK(BM_Memcpy)->Arg(kPictureBytes)->Arg(3528)->UseRealTime();

// The Demuxer's copy of a decoded picture into its contiguous I420 buffer,
// from a frame laid out the way FFmpeg allocates frames.
void BM_DemuxerCopyPicture(benchmark::State& state) {
  AVFrame* frame = av_frame_alloc();
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = kW;
  frame->height = kH;
  // Alignment 0 lets FFmpeg choose the row alignment, so rows may be wider than the picture.
  // Format and size must be set before this call, which reads them.
  if (av_frame_get_buffer(frame, 0) < 0) std::abort();
  for (int p = 0; p < 3; ++p) {
    const int rows = p == 0 ? kH : kH / 2;
    // Fills whole rows, padding included, so the source memory is really backed by pages before
    // timing starts. Chroma planes have half the rows.
    std::memset(frame->data[p], 0x40 + p, static_cast<size_t>(frame->linesize[p]) * rows);
  }
  std::vector<uint8_t> dst(kPictureBytes);
  const uint8_t* const planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
  const int strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
  for (auto _ : state) {
    CopyPicture(dst.data(), planes, strides, kW, kH);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPictureBytes);
  // Reported because the stride tells whether the source rows were contiguous (1920) or padded,
  // which changes the kind of copy being measured.
  state.counters["luma_stride"] = frame->linesize[0];
  av_frame_free(&frame);
}
BENCHMARK(BM_DemuxerCopyPicture)->UseRealTime();

// An instance opened on a real clip, its workers stopped, so the benchmark
// thread alone feeds and drains its queues.
class OpenInstance {
 public:
  explicit OpenInstance(const std::string& clip) {
    std::u16string path = Widen(ClipDir() + "/" + clip);
    file = CFFmpegMediaFile::Create(path.c_str(), nullptr, false);
    if (file->Open() != 1) {
      std::fprintf(stderr, "cannot open %s\n", clip.c_str());
      std::abort();
    }
    // Both workers must stop before the queues are cleared. In the other order they could add
    // decoded data after the clearing, and the benchmarks would take pictures or sound they did
    // not feed.
    file->Workers().clock->Stop();
    file->Workers().demuxer->Stop();
    file->ClearQueues();
  }
  ~OpenInstance() { file->Destroy(); }
  CFFmpegMediaFile* file;
};

void BM_TakePicture(benchmark::State& state, const char* clip, int pictureHeight) {
  OpenInstance in(clip);
  // For the 800-row clip this is 2304000 bytes in, while a full 3110400-byte picture is expected
  // out, so that case also covers placing the picture on the larger canvas.
  const size_t inBytes = static_cast<size_t>(kW) * pictureHeight * 3 / 2;
  std::vector<uint8_t> picture = RandomBytes(inBytes, 9);
  std::vector<uint8_t> out(kPictureBytes);
  int w = 0, h = 0, format = 0;
  double pts = 0;
  for (auto _ : state) {
    // One picture goes in for each one taken, so the queue does not grow. Feeding stays outside
    // the measured interval.
    in.file->OnVideoFrame(picture.data(), static_cast<int>(inBytes), kW, pictureHeight, 0, 0.04);
    auto start = std::chrono::steady_clock::now();
    int n =
        in.file->TakePicture(out.data(), static_cast<uint32_t>(out.size()), &w, &h, &format, &pts);
    auto end = std::chrono::steady_clock::now();
    // A short or empty result would look like a very fast take, so the run is marked as failed
    // instead of reporting that time.
    if (n != static_cast<int>(kPictureBytes)) {
      state.SkipWithError("TakePicture returned no full 1080p picture");
      break;
    }
    // With manual timing this value is the iteration's whole duration; the feeding before it does
    // not count.
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPictureBytes);
  state.counters["canvas"] = static_cast<double>(in.file->CanvasSize());
}
BENCHMARK_CAPTURE(BM_TakePicture, plain_1920x1080, "micro_1920x1080.mp4", 1080)->UseManualTime();
BENCHMARK_CAPTURE(BM_TakePicture, letterbox_1920x800, "micro_1920x800.mp4", 800)->UseManualTime();

void BM_FillAudio(benchmark::State& state) {
  OpenInstance in("micro_1920x1080.mp4");
  std::vector<uint8_t> block = RandomBytes(4096, 11);  // 1024 frames, stereo S16
  uint8_t out[7680];
  uint32_t bytes = 0, rate = 0, channels = 0;
  double pts = 0, blockPts = 0;
  // Kept by hand, so it must follow every feed and every take exactly, or the instance would run
  // dry or fill without limit.
  size_t queued = 0;  // bytes the instance holds
  for (auto _ : state) {
    // Tops up to at least two units before each take. The first pass adds two blocks (8192 bytes)
    // and leaves 4664 after the take; the next adds one and goes from 8760 to 5232. The block and
    // unit sizes do not divide evenly, so units regularly cross block borders.
    while (queued < 2 * 3528) {
      in.file->OnAudioFrame(block.data(), 4096, 44100, 2, blockPts);
      // Each block starts where the last one ended, about 23.2 ms later, so the instance sees
      // gapless sound.
      blockPts += 1024.0 / 44100;
      queued += 4096;
    }
    auto start = std::chrono::steady_clock::now();
    int n = in.file->FillAudio(out, &bytes, &rate, &channels, &pts);
    auto end = std::chrono::steady_clock::now();
    if (n != 3528) {
      state.SkipWithError("FillAudio returned no 20 ms unit");
      break;
    }
    queued -= 3528;
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 3528);
}
BENCHMARK(BM_FillAudio)->UseManualTime();

}  // namespace
}  // namespace zorvex

int main(int argc, char** argv) {
  using namespace zorvex;
  // Removes the benchmark library's own flags from argv and must come before the run.
  benchmark::Initialize(&argc, argv);
  // The same two sizes as RGB_SIZES, so each timing has its comparison. These conversions run even
  // when a filter selects none of the RGB benchmarks.
  for (auto [w, h] : {std::pair{480, 360}, std::pair{1920, 1080}}) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // Context has to be added before the benchmarks run, because it is written at the head of the
    // report. The keys carry the size, as in libyuv_vs_scalar_480x360.
    benchmark::AddCustomContext("libyuv_vs_scalar_" + size,
                                CompareOutputs(w, h, ScalarEntry, LibyuvJ420));
#if defined(ZORVEX_HAVE_RGB_TO_I420_SSE2)
    benchmark::AddCustomContext("sse2_vs_scalar_" + size,
                                CompareOutputs(w, h, ScalarEntry, Sse2Entry));
#endif
#if defined(ZORVEX_HAVE_RGB_TO_I420_MMX)
    benchmark::AddCustomContext("mmx_vs_scalar_" + size,
                                CompareOutputs(w, h, ScalarEntry, MmxEntry));
#endif
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
