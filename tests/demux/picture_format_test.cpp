// SPDX-License-Identifier: LGPL-2.1-or-later
// The pictures the Demuxer delivers: anamorphic video in its display shape,
// HDR tone-mapped to SDR, and the colours of every conversion stated. The
// references are the ffmpeg tool's own output for the same steps.
#include "demux/picture_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "demux/demuxer.h"
#include "tests/support/host_harness.h"
#include "tests/support/reference_decode.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::MakeClip;

constexpr int kDeadlineMs = 20000;

struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> bytes;
};

// Keeps every picture the Demuxer hands over, in order; accepts everything.
class Collector : public DemuxerInterface {
 public:
  int OnVideoFrame(const uint8_t* data, int size, int width, int height, int, double) override {
    std::lock_guard g(mutex);
    pictures.push_back({width, height, std::vector<uint8_t>(data, data + size)});
    return size;
  }
  int OnAudioFrame(const uint8_t*, int size, int, int, double) override { return size; }
  void OnSubtitle(SubtitleOverlay*) override {}
  void OnDemuxerClosed() override {}
  bool CanAcceptData(double, int) override { return true; }
  void OnDemuxerEvent(int code, intptr_t, int64_t) override {
    if (code == 5) ++ends;
  }
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return true; }

  std::vector<Picture> Pictures() {
    std::lock_guard g(mutex);
    return pictures;
  }
  std::atomic<int> ends{0};

 private:
  std::mutex mutex;
  std::vector<Picture> pictures;  // guarded by mutex
};

struct Played {
  PictureFormat format;
  std::vector<Picture> pictures;
};

Played PlayAll(const std::string& clip, bool keepHdr = false) {
  Demuxer demuxer;
  Collector collector;
  demuxer.SetHdrPassthrough(keepHdr);
  Played played;
  EXPECT_EQ(demuxer.Init(test::ToU16(clip)), 0) << clip;
  if (!demuxer.IsOpened()) return played;
  played.format = demuxer.DeliveredPicture();
  demuxer.listener = &collector;
  EXPECT_EQ(demuxer.Start(), 0);
  EXPECT_TRUE(test::WaitFor([&] { return collector.ends > 0; }, kDeadlineMs)) << clip;
  demuxer.Stop();
  demuxer.UnInit();
  played.pictures = collector.Pictures();
  return played;
}

// The pictures of a raw I420 file of w x h.
std::vector<std::vector<uint8_t>> ReadI420(const std::string& path, int w, int h) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), {});
  const size_t size = static_cast<size_t>(w) * h * 3 / 2;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t at = 0; at + size <= all.size(); at += size) {
    frames.emplace_back(all.begin() + static_cast<ptrdiff_t>(at),
                        all.begin() + static_cast<ptrdiff_t>(at + size));
  }
  return frames;
}

// Over all three planes, in dB; 99 for identical pictures.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  if (sum == 0.0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(a.size())));
}

// Each delivered picture against the reference picture of the same index.
void ExpectCloseTo(const std::vector<Picture>& got, const std::vector<std::vector<uint8_t>>& ref,
                   double minDb, const std::string& what) {
  ASSERT_EQ(got.size(), ref.size()) << what;
  double worst = 99.0;
  for (size_t i = 0; i < got.size(); ++i) worst = std::min(worst, Psnr(got[i].bytes, ref[i]));
  EXPECT_GE(worst, minDb) << what << ": the worst picture";
}

// The extent of the bright disc through (cx, cy) on the Y plane, in pixels.
int RunLength(const Picture& p, int cx, int cy, int dx, int dy) {
  int n = 0;
  for (int x = cx, y = cy; x >= 0 && y >= 0 && x < p.width && y < p.height; x += dx, y += dy) {
    if (p.bytes[static_cast<size_t>(y) * p.width + x] < 180) break;
    ++n;
  }
  return n;
}

// 720 x 480 with a disc of 150 pixels radius in display space, so squeezed
// or stretched in storage by the sample aspect ratio, over a dimmed testsrc2.
std::string AnamorphicClip(const std::string& name, const std::string& sar) {
  const std::string disc =
      "if(lt(pow((X-360)*" + sar + "\\,2)+pow(Y-240\\,2)\\,22500)\\,235\\,min(lum(X\\,Y)\\,128))";
  return MakeClip(name,
                  "-f lavfi -i \"testsrc2=size=720x480:rate=25:duration=1,format=yuv420p,"
                  "geq=lum='" +
                      disc + "':cb='cb(X,Y)':cr='cr(X,Y)',setsar=" + sar + "\" -c:v libx264");
}

TEST(PictureShape, AnamorphicPicturesComeInTheirDisplayShape) {
  struct Case {
    const char* name;
    const char* sar;
    AVRational sampleAspect;
    int width;
    AVRational display;
  } cases[] = {
      {"shape_32_27.mkv", "32/27", {32, 27}, 854, {427, 240}},  // a 16:9 DVD; 853.3 rounds to even
      {"shape_8_9.mkv", "8/9", {8, 9}, 640, {4, 3}},            // a 4:3 NTSC DV picture
  };
  for (const Case& c : cases) {
    const std::string clip = AnamorphicClip(c.name, c.sar);
    // ffmpeg's own widening (scale=iw*sar:ih,setsar=1), with its width
    // rounded to even as ours is.
    const std::string ref = MakeClip(std::string(c.name) + ".yuv",
                                     "-i '" + clip +
                                         "' -vf \"scale='trunc(iw*sar/2+0.5)*2':ih:flags=bicubic,"
                                         "setsar=1\" -f rawvideo -pix_fmt yuv420p");
    Played p = PlayAll(clip);
    EXPECT_EQ(p.format.width, c.width) << c.name;
    EXPECT_EQ(p.format.height, 480) << c.name;
    EXPECT_EQ(p.format.sourceWidth, 720) << c.name;
    EXPECT_EQ(av_cmp_q(p.format.sampleAspect, c.sampleAspect), 0) << c.name;
    EXPECT_EQ(p.format.displayAspect.num, c.display.num) << c.name;
    EXPECT_EQ(p.format.displayAspect.den, c.display.den) << c.name;
    ASSERT_EQ(p.pictures.size(), 25u) << c.name;
    for (const Picture& pic : p.pictures) {
      ASSERT_EQ(pic.width, c.width) << c.name;
      ASSERT_EQ(pic.height, 480) << c.name;
    }
    ExpectCloseTo(p.pictures, ReadI420(ref, c.width, 480), 40.0, c.name);
    // Round: as wide as it is high (300 pixels), within a pixel of rounding.
    const Picture& first = p.pictures.front();
    const int cx = c.width / 2;
    const int across = RunLength(first, cx, 240, 1, 0) + RunLength(first, cx, 240, -1, 0) - 1;
    const int down = RunLength(first, cx, 240, 0, 1) + RunLength(first, cx, 240, 0, -1) - 1;
    EXPECT_NEAR(down, 299, 2) << c.name;
    EXPECT_NEAR(across, down, 2) << c.name << ": the disc is not round";
  }
}

TEST(PictureShape, TheHostIsToldAndGivenTheDisplaySize) {
  const std::string clip = AnamorphicClip("shape_32_27.mkv", "32/27");
  test::Instance in(clip);
  FileInfo info{};
  int audioOnly = -1;
  ASSERT_EQ(in.file->QueryFileInfo(0, &audioOnly, &info), 1);
  EXPECT_EQ(info.width, 854);
  EXPECT_EQ(info.height, 480);
  in.listener.computeCrc = false;
  ASSERT_EQ(in.file->Open(), 1);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, kDeadlineMs));
  in.file->Close();
  // After the black stand-in: 16:9 already, so no letterbox canvas.
  bool started = false;
  int pictures = 0;
  for (const test::RecordedEvent& e : in.listener.Events()) {
    if (e.event == kEventPlaybackStarted) started = true;
    if (!started || e.event != kEventPicture) continue;
    EXPECT_EQ(e.width, 854);
    EXPECT_EQ(e.height, 480);
    ++pictures;
  }
  EXPECT_GT(pictures, 0);
}

// 320 x 180, 1 s of HEVC 10-bit in BT.2020 with the given transfer.
std::string HdrClip(const std::string& name, const std::string& transfer) {
  return MakeClip(name,
                  "-f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -c:v libx265 "
                  "-pix_fmt yuv420p10le -x265-params log-level=error:colorprim=bt2020:transfer=" +
                      transfer + ":colormatrix=bt2020nc -color_primaries bt2020 -color_trc " +
                      transfer + " -colorspace bt2020nc");
}

TEST(PictureColour, HdrIsToneMappedAsTheFfmpegChainDoes) {
  // The chain the tone mapping follows, as the ffmpeg tool runs it.
  const std::string chain =
      "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable,"
      "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";
  struct Case {
    const char* name;
    const char* transfer;
  } cases[] = {{"hdr10_pq.mkv", "smpte2084"}, {"hdr_hlg.mkv", "arib-std-b67"}};
  for (const Case& c : cases) {
    const std::string clip = HdrClip(c.name, c.transfer);
    const std::string ref =
        MakeClip(std::string(c.name) + ".yuv", "-i '" + clip + "' -vf " + chain + " -f rawvideo");
    Played p = PlayAll(clip);
    EXPECT_TRUE(p.format.toneMapped) << c.name;
    EXPECT_EQ(p.format.delivered.matrix, AVCOL_SPC_BT709) << c.name;
    EXPECT_EQ(p.format.delivered.primaries, AVCOL_PRI_BT709) << c.name;
    EXPECT_EQ(p.format.delivered.transfer, AVCOL_TRC_BT709) << c.name;
    EXPECT_EQ(p.format.delivered.range, AVCOL_RANGE_MPEG) << c.name;
    ExpectCloseTo(p.pictures, ReadI420(ref, 320, 180), 35.0, c.name);
  }
}

TEST(PictureColour, HdrKeptForTheHostIsTheValuesReducedToEightBits) {
  for (const auto& [name, transfer, trc] :
       {std::tuple{"hdr10_pq.mkv", "smpte2084", AVCOL_TRC_SMPTE2084},
        std::tuple{"hdr_hlg.mkv", "arib-std-b67", AVCOL_TRC_ARIB_STD_B67}}) {
    const std::string clip = HdrClip(name, transfer);
    Played p = PlayAll(clip, true);
    EXPECT_FALSE(p.format.toneMapped) << name;
    EXPECT_EQ(p.format.delivered.transfer, trc) << name;
    EXPECT_EQ(p.format.delivered.matrix, AVCOL_SPC_BT2020_NCL) << name;
    EXPECT_EQ(p.format.delivered.primaries, AVCOL_PRI_BT2020) << name;
    std::vector<uint32_t> got;
    for (const Picture& pic : p.pictures)
      got.push_back(test::Crc32(pic.bytes.data(), pic.bytes.size()));
    EXPECT_EQ(got, test::ReferencePictureCrcs(clip)) << name;
  }
}

TEST(PictureColour, EveryConversionStatesWhatItDelivers) {
  struct Case {
    const char* name;
    const char* args;
    AVColorSpace matrix;
    AVColorPrimaries primaries;
    bool fullRange;
    int y, u, v;  // at the centre; -1: not looked at
  } cases[] = {
      // Untagged: BT.601 for SD, with the 625-line primaries at 576 lines, BT.709 for HD.
      {"colour_sd.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.2 -c:v libx264",
       AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, false, -1, -1, -1},
      {"colour_576.mkv", "-f lavfi -i testsrc2=size=720x576:rate=25:duration=0.2 -c:v libx264",
       AVCOL_SPC_SMPTE170M, AVCOL_PRI_BT470BG, false, -1, -1, -1},
      {"colour_hd.mkv", "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=0.2 -c:v libx264",
       AVCOL_SPC_BT709, AVCOL_PRI_BT709, false, -1, -1, -1},
      // A matrix the stream names is kept (and its bytes are not changed).
      {"colour_hd_601.mkv",
       "-f lavfi -i testsrc2=size=1280x720:rate=25:duration=0.2 -c:v libx264 "
       "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m",
       AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, false, -1, -1, -1},
      // Full range in a format without a J twin: white comes as limited 235.
      {"colour_full10.mkv",
       "-f lavfi -i color=c=white:s=320x240:r=25:d=0.2 -vf scale=out_range=pc,format=yuv420p10le "
       "-c:v libx264 -color_range pc",
       AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, true, 235, 128, 128},
      // JPEG's full range (yuvj420p); the stream names its BT.601 matrix as BT.470 BG.
      {"colour_mjpeg.mkv", "-f lavfi -i color=c=white:s=320x240:r=25:d=0.2 -c:v mjpeg",
       AVCOL_SPC_BT470BG, AVCOL_PRI_SMPTE170M, true, 235, 128, 128},
      // RGB into the HD matrix: red is Y 63, U 102, V 240 in limited BT.709
      // (BT.601 would give 81, 90, 240).
      {"colour_rgb_hd.mkv", "-f lavfi -i color=c=red:s=1280x720:r=25:d=0.2 -c:v png",
       AVCOL_SPC_BT709, AVCOL_PRI_BT709, false, 63, 102, 240},
      {"colour_rgb_sd.mkv", "-f lavfi -i color=c=red:s=320x240:r=25:d=0.2 -c:v png",
       AVCOL_SPC_SMPTE170M, AVCOL_PRI_SMPTE170M, false, 81, 90, 240},
  };
  for (const Case& c : cases) {
    Played p = PlayAll(MakeClip(c.name, c.args));
    const PictureColour& d = p.format.delivered;
    EXPECT_EQ(d.matrix, c.matrix) << c.name;
    EXPECT_EQ(d.primaries, c.primaries) << c.name;
    EXPECT_EQ(d.range, AVCOL_RANGE_MPEG) << c.name;
    EXPECT_EQ(p.format.fullRangeSource, c.fullRange) << c.name;
    EXPECT_FALSE(p.format.toneMapped) << c.name;
    ASSERT_FALSE(p.pictures.empty()) << c.name;
    if (c.y < 0) continue;
    const Picture& pic = p.pictures.back();
    const size_t w = pic.width, h = pic.height;
    const size_t chroma = (h / 4) * (w / 2) + w / 4;
    EXPECT_NEAR(pic.bytes[(h / 2) * w + w / 2], c.y, 2) << c.name;
    EXPECT_NEAR(pic.bytes[w * h + chroma], c.u, 2) << c.name;
    EXPECT_NEAR(pic.bytes[w * h * 5 / 4 + chroma], c.v, 2) << c.name;
  }
}

TEST(PictureShape, SampleShapesThatCannotBeShownKeepTheStoredWidth) {
  struct Case {
    AVRational sar;
    int width;
  } cases[] = {
      {{0, 1}, 720},     // unknown
      {{1, 1}, 720},     // square
      {{1, 0}, 720},     // malformed
      {{-4, 3}, 720},    // malformed
      {{64, 45}, 1024},  // a 16:9 PAL picture, exactly
      {{16, 11}, 1048},  // 1047.3 rounds to even
      {{100, 1}, 720},   // wider than any picture the library plays
      {{1, 1000}, 720},  // under two pixels
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DisplayWidth(720, c.sar, 8192), c.width) << c.sar.num << ":" << c.sar.den;
  }
}

}  // namespace
}  // namespace zorvex
