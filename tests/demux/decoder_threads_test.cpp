#include "demux/decoder_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "runtime/cpu_features.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace zorvex {
namespace {

using test::MakeClip;
using test::ToU16;

std::string SmallClip() {
  return MakeClip("threads_small.mkv",
                  "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.5 -c:v libx264 "
                  "-pix_fmt yuv420p");
}

// 4K at 60 pictures a second, short: what the automatic policy threads.
// B-pictures make frame threads reorder, so a lost or doubled picture shows;
// 10-bit samples go through the conversion, which is threaded too.
std::string LargeClip() {
  return MakeClip("threads_large.mkv",
                  "-f lavfi -i testsrc2=size=3840x2160:rate=60:duration=0.2 -c:v libx264 "
                  "-preset ultrafast -bf 2 -g 6 -pix_fmt yuv420p10le");
}

// Odd-sized 4:2:2: converted aside and copied, as chroma rows do not line up.
std::string OddClip() {
  return MakeClip("threads_odd_422.mkv",
                  "-f lavfi -i testsrc2=size=97x63:rate=25:duration=0.4 -c:v libx264 "
                  "-pix_fmt yuv422p");
}

// Every picture of the clip the plain way: one decoder thread, one bicubic
// conversion pass into a separate buffer, then CopyPicture.
std::vector<uint32_t> ReferenceCrcs(const std::string& clip) {
  std::vector<uint32_t> crcs;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, clip.c_str(), nullptr, nullptr) < 0) return crcs;
  avformat_find_stream_info(fmt, nullptr);
  const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  const AVCodec* codec = avcodec_find_decoder(fmt->streams[v]->codecpar->codec_id);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  avcodec_parameters_to_context(dec, fmt->streams[v]->codecpar);
  avcodec_open2(dec, codec, nullptr);
  const int w = dec->width, h = dec->height;
  SwsContext* sws = nullptr;
  uint8_t* planes[4] = {};
  int strides[4] = {};
  av_image_alloc(planes, strides, w, h, AV_PIX_FMT_YUV420P, 32);
  std::vector<uint8_t> picture(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, w, h, 1));
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  auto receive = [&] {
    while (avcodec_receive_frame(dec, frame) >= 0) {
      if (sws == nullptr) {
        sws = sws_getContext(w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                             AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
      }
      sws_scale(sws, frame->data, frame->linesize, 0, h, planes, strides);
      CopyPicture(picture.data(), planes, strides, w, h);
      crcs.push_back(test::Crc32(picture.data(), picture.size()));
      av_frame_unref(frame);
    }
  };
  while (av_read_frame(fmt, packet) >= 0) {
    if (packet->stream_index == v && avcodec_send_packet(dec, packet) >= 0) receive();
    av_packet_unref(packet);
  }
  avcodec_send_packet(dec, nullptr);
  receive();
  av_frame_free(&frame);
  av_packet_free(&packet);
  av_freep(&planes[0]);
  sws_freeContext(sws);
  avcodec_free_context(&dec);
  avformat_close_input(&fmt);
  return crcs;
}

TEST(DecoderThreads, AutomaticCountFollowsThePixelRateWithinTheCores) {
  struct Case {
    int w, h;
    double fps;
    int cores, expected;
    const char* why;
  } cases[] = {
      {320, 240, 25, 15, 1, "small"},
      {1920, 1080, 25, 15, 1, "1080p25 keeps one thread"},
      {1920, 1080, 30, 15, 1, "1080p30 is the last rate on one thread"},
      {1280, 720, 60, 15, 1, "720p60 is below it"},
      {1920, 1080, 60, 15, 4, "1080p60: three threads' worth and one spare"},
      {3840, 2160, 60, 15, 11, "4K60"},
      {3840, 2160, 60, 2, 2, "bounded by the cores"},
      {3840, 2160, 60, 1, 1, "one core"},
      {3840, 2160, 0, 15, 6, "no rate counts as 30"},
      {7680, 4320, 120, 64, kMaxDecoderThreads, "never more than FFmpeg's ceiling"},
      {0, 0, 60, 15, 1, "no size"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AutomaticDecoderThreads(c.w, c.h, c.fps, c.cores), c.expected) << c.why;
  }
}

TEST(DecoderThreads, BudgetIsSharedAndGivenBack) {
  DecoderThreadBudget budget(3);
  EXPECT_EQ(budget.Take(9), 4) << "one plus all three extra";
  EXPECT_EQ(budget.Take(9), 1) << "spent: one thread";
  budget.Give(1);
  EXPECT_EQ(budget.ExtraInUse(), 3);
  budget.Give(4);
  EXPECT_EQ(budget.Take(2), 2);
  EXPECT_EQ(budget.TakeExactly(6), 6) << "a host's own count is not cut";
  EXPECT_EQ(budget.ExtraInUse(), 6);
  EXPECT_EQ(budget.Take(3), 1) << "automatic decoders give way to it";
  budget.Give(6);
  budget.Give(2);
  EXPECT_EQ(budget.ExtraInUse(), 0);
  EXPECT_EQ(budget.TakeExactly(0), 1);
  EXPECT_EQ(budget.ExtraInUse(), 0);
}

class PictureCrcs : public DemuxerInterface {
 public:
  int OnVideoFrame(const uint8_t* data, int size, int, int, int, double pts) override {
    std::lock_guard g(mutex);
    pictures.push_back({pts, test::Crc32(data, static_cast<size_t>(size))});
    return size;
  }
  int OnAudioFrame(const uint8_t*, int size, int, int, double) override { return size; }
  void OnSubtitle(SubtitleOverlay*) override {}
  void OnDemuxerClosed() override {}
  bool CanAcceptData(double, int) override { return true; }
  void OnDemuxerEvent(int code, intptr_t, int64_t) override {
    if (code == 5) ended = true;
  }
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return true; }

  std::vector<std::pair<double, uint32_t>> Pictures() {
    std::lock_guard g(mutex);
    return pictures;
  }
  std::atomic<bool> ended{false};

 private:
  std::mutex mutex;
  std::vector<std::pair<double, uint32_t>> pictures;  // guarded by mutex
};

// Decodes the whole clip with `threads` (0: automatic); the pictures' times
// and CRCs, and the count the decoder ran on.
std::vector<std::pair<double, uint32_t>> DecodeAll(const std::string& clip, int threads,
                                                   int* ranOn) {
  Demuxer demuxer;
  PictureCrcs sink;
  demuxer.SetDecoderThreads(threads);
  EXPECT_EQ(demuxer.Init(ToU16(clip)), 0);
  *ranOn = demuxer.VideoDecoderThreads();
  demuxer.listener = &sink;
  demuxer.Start();
  EXPECT_TRUE(test::WaitFor([&] { return sink.ended.load(); }, 20000)) << "no end of input";
  demuxer.Stop();
  demuxer.UnInit();
  return sink.Pictures();
}

TEST(DecoderThreads, SmallFilesDecodeOnOneThread) {
  Demuxer demuxer;
  ASSERT_EQ(demuxer.Init(ToU16(SmallClip())), 0);
  EXPECT_EQ(demuxer.VideoDecoderThreads(), 1);
  demuxer.UnInit();
  EXPECT_EQ(demuxer.VideoDecoderThreads(), 0);
}

TEST(DecoderThreads, LargeFilesDecodeOnSeveralThreadsWithTheSamePictures) {
  if (UsableCores() < 2) GTEST_SKIP() << "one core: nothing to thread";
  const int before = DecoderThreadBudget::Process().ExtraInUse();
  int threaded = 0, single = 0;
  const auto many = DecodeAll(LargeClip(), 0, &threaded);
  EXPECT_EQ(threaded, AutomaticDecoderThreads(3840, 2160, 60, UsableCores()));
  EXPECT_GT(threaded, 1);
  EXPECT_EQ(DecoderThreadBudget::Process().ExtraInUse(), before) << "UnInit gives them back";
  const auto one = DecodeAll(LargeClip(), 1, &single);
  EXPECT_EQ(single, 1);
  // Frame threads hold pictures back; the end of input must still bring out
  // every one, in order and with the same bytes. The first is dropped by
  // neither run (no seek).
  ASSERT_EQ(one.size(), 12u);
  EXPECT_EQ(many, one);
}

TEST(DecoderThreads, ConvertedPicturesHaveTheBytesOfOnePlainConversion) {
  // 4K 10-bit: written straight into the picture buffer, in slices on the
  // decoder's threads. Odd 4:2:2: converted aside and copied.
  for (const std::string& clip : {LargeClip(), OddClip()}) {
    int threads = 0;
    std::vector<uint32_t> ours;
    for (const auto& [pts, crc] : DecodeAll(clip, 0, &threads)) ours.push_back(crc);
    const std::vector<uint32_t> reference = ReferenceCrcs(clip);
    ASSERT_FALSE(reference.empty()) << clip;
    EXPECT_EQ(ours, reference) << clip << " on " << threads << " threads";
  }
}

TEST(DecoderThreads, OpenInstancesShareTheProcessBudget) {
  if (UsableCores() < 2) GTEST_SKIP() << "one core: nothing to share";
  DecoderThreadBudget& budget = DecoderThreadBudget::Process();
  const int before = budget.ExtraInUse();
  // Enough instances of a large file to spend the budget several times.
  std::vector<std::unique_ptr<Demuxer>> open;
  int total = 0;
  for (int i = 0; i < 4; ++i) {
    open.push_back(std::make_unique<Demuxer>());
    ASSERT_EQ(open.back()->Init(ToU16(LargeClip())), 0);
    total += open.back()->VideoDecoderThreads() - 1;
  }
  EXPECT_LE(total + before, UsableCores() - 1) << "extra threads beyond the cores";
  EXPECT_EQ(open.back()->VideoDecoderThreads(), 1) << "the last comes when the budget is spent";
  open.clear();  // a Demuxer destroyed without UnInit gives its threads back too
  EXPECT_EQ(budget.ExtraInUse(), before);
}

}  // namespace
}  // namespace zorvex
