// SPDX-License-Identifier: LGPL-2.1-or-later
#include "imageconv/yuv420p10_to_i420.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/cpu_features.h"
#include "tests/imageconv/page_guarded_buffer.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace zorvex {
namespace {

using test::PageGuardedBuffer;
using Placement = PageGuardedBuffer::Placement;

struct Kernel {
  const char* name;
  Yuv10RowFunction row;
  bool runnable;  // the processor has the instructions it uses
};

std::vector<Kernel> Kernels() {
  std::vector<Kernel> list = {{"scalar", Yuv10RowScalar, true}};
#if defined(ZORVEX_HAVE_YUV10_SSE2)
  list.push_back({"sse2", Yuv10RowSse2, CpuHasSse2()});
#endif
#if defined(ZORVEX_HAVE_YUV10_AVX2)
  list.push_back({"avx2", Yuv10RowAvx2, CpuHasAvx2()});
#endif
  return list;
}

// Samples of every kind: in range, at both ends of 10 bits, and with the
// high bits set (a decoder never gives those, but the bytes must still be
// the plain code's).
uint16_t RandomSample(std::mt19937& rng) {
  switch (rng() % 8) {
    case 0: return 1023;
    case 1: return static_cast<uint16_t>(1020 + rng() % 4);
    case 2: return static_cast<uint16_t>(rng());
    case 3: return static_cast<uint16_t>(65532 + rng() % 4);
    default: return static_cast<uint16_t>(rng() % 1024);
  }
}

// Every kernel against the plain one on rows of 1 to 100 samples, the
// source and destination each at the end of a page (one sample or byte
// past the row faults) and at 32 offsets after a page start (one before it
// faults), for both dither rows.
TEST(Yuv10ToI420, SimdRowsMatchThePlainOneAtEveryWidthAndAlignment) {
  std::mt19937 rng(10);
  for (const Kernel& kernel : Kernels()) {
    if (!kernel.runnable) continue;
    for (int n = 1; n <= 100; ++n) {
      const size_t count = static_cast<size_t>(n);
      for (int offset = -1; offset < 32; ++offset) {
        const Placement placement = offset < 0 ? Placement::kAtPageEnd : Placement::kAtPageStart;
        const size_t skip = offset < 0 ? 0 : static_cast<size_t>(offset);
        // The source moves in whole samples, by a different step from the
        // destination, so the two alignments vary apart.
        const size_t sourceSkip = 2 * ((skip * 5) % 16);
        PageGuardedBuffer src(2 * count + sourceSkip, placement);
        PageGuardedBuffer dst(count + skip, placement);
        for (const bool oddRow : {false, true}) {
          for (size_t i = 0; i < count; ++i) {
            const uint16_t v = RandomSample(rng);
            std::memcpy(src.data() + sourceSkip + 2 * i, &v, 2);
          }
          for (size_t i = 0; i < dst.size(); ++i) dst[i] = static_cast<uint8_t>(rng());
          std::vector<uint8_t> expected(count);
          const auto* samples = reinterpret_cast<const uint16_t*>(src.data() + sourceSkip);
          Yuv10RowScalar(samples, expected.data(), n, oddRow);
          src.SetReadOnly(true);
          kernel.row(samples, dst.data() + skip, n, oddRow);
          src.SetReadOnly(false);
          ASSERT_EQ(std::vector<uint8_t>(dst.data() + skip, dst.data() + skip + count), expected)
              << kernel.name << ", " << n << " samples, offset " << offset
              << (oddRow ? ", odd row" : ", even row");
        }
      }
    }
  }
}

TEST(Yuv10ToI420, ChoiceFollowsTheProcessorFeatures) {
  EXPECT_EQ(ChooseYuv10Row(false, false), Yuv10RowScalar);
#if defined(ZORVEX_HAVE_YUV10_SSE2)
  EXPECT_EQ(ChooseYuv10Row(true, false), Yuv10RowSse2);
#endif
#if defined(ZORVEX_HAVE_YUV10_AVX2)
  EXPECT_EQ(ChooseYuv10Row(true, true), Yuv10RowAvx2);
  if (CpuHasAvx2()) {
    EXPECT_EQ(SelectedYuv10Row(), Yuv10RowAvx2);
  }
#endif
}

// FFmpeg's scaler made as the decoder's video path made it for these
// pictures before our own conversion: same size, bicubic, on `threads`
// slice threads.
std::vector<uint8_t> ScalerI420(const AVFrame* source, int threads) {
  const int w = source->width, h = source->height;
  SwsContext* c = sws_alloc_context();
  av_opt_set_int(c, "srcw", w, 0);
  av_opt_set_int(c, "srch", h, 0);
  av_opt_set_int(c, "src_format", AV_PIX_FMT_YUV420P10LE, 0);
  av_opt_set_int(c, "dstw", w, 0);
  av_opt_set_int(c, "dsth", h, 0);
  av_opt_set_int(c, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(c, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(c, "threads", threads, 0);
  EXPECT_GE(sws_init_context(c, nullptr, nullptr), 0);
  AVFrame* out = av_frame_alloc();
  out->format = AV_PIX_FMT_YUV420P;
  out->width = w;
  out->height = h;
  EXPECT_GE(av_frame_get_buffer(out, 0), 0);
  EXPECT_GE(sws_scale_frame(c, out, source), 0);
  std::vector<uint8_t> tight;
  for (int p = 0; p < 3; ++p) {
    const int pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
    for (int y = 0; y < ph; ++y) {
      const uint8_t* row = out->data[p] + static_cast<ptrdiff_t>(y) * out->linesize[p];
      tight.insert(tight.end(), row, row + pw);
    }
  }
  av_frame_free(&out);
  sws_freeContext(c);
  return tight;
}

// The conversion gives the scaler's bytes (what pictures were before it),
// on sizes from the smallest to 4K and the scaler on one to 11 threads
// (its slices must not change its dither, or neither would be right).
TEST(Yuv10ToI420, PicturesAreTheScalersBytes) {
  struct Size {
    int w, h;
  };
  const Size sizes[] = {{2, 2}, {34, 18}, {66, 6}, {1918, 1080}, {1280, 534}, {3840, 2160}};
  std::mt19937 rng(2160);
  for (const Size s : sizes) {
    AVFrame* source = av_frame_alloc();
    source->format = AV_PIX_FMT_YUV420P10LE;
    source->width = s.w;
    source->height = s.h;
    ASSERT_GE(av_frame_get_buffer(source, 0), 0);
    for (int p = 0; p < 3; ++p) {
      const int pw = p == 0 ? s.w : s.w / 2, ph = p == 0 ? s.h : s.h / 2;
      for (int y = 0; y < ph; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(source->data[p] + y * source->linesize[p]);
        for (int x = 0; x < pw; ++x) row[x] = RandomSample(rng);
      }
    }
    for (const Kernel& kernel : Kernels()) {
      if (!kernel.runnable) continue;
      std::vector<uint8_t> ours(static_cast<size_t>(s.w) * s.h * 3 / 2);
      ConvertYuv420p10ToI420With(kernel.row, source->data, source->linesize, s.w, s.h,
                                 ours.data());
      for (const int threads : {1, 4, 11}) {
        ASSERT_TRUE(ours == ScalerI420(source, threads))
            << kernel.name << ", " << s.w << "x" << s.h << ", scaler on " << threads
            << " threads";
      }
    }
    av_frame_free(&source);
  }
}

}  // namespace
}  // namespace zorvex
