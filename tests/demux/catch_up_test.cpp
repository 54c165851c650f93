// The catch-up levels and the held picture packets, without a file.
#include "demux/catch_up.h"

#include <gtest/gtest.h>

#include "demux/held_packets.h"

namespace zorvex {
namespace {

using L = CatchUp::Level;

TEST(CatchUp, LevelsFollowTheLagAndComeBackOnlyWhereReferencesAreWhole) {
  struct Step {
    double lag;
    bool key;
    L expected;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"in time: everything is decoded", {{0.0, false, L::kFull}, {0.29, false, L::kFull}}},
      {"one level per threshold",
       {{0.30, false, L::kNonRef}, {0.45, false, L::kNoLoopFilter}, {0.60, false, L::kKeysOnly}}},
      {"far behind goes to the top at once", {{2.0, false, L::kKeysOnly}}},
      {"just under a threshold stays (100 ms margin)",
       {{0.31, false, L::kNonRef}, {0.21, false, L::kNonRef}, {0.19, false, L::kFull}}},
      {"the top comes down only at a key packet, one level at a time",
       {{0.7, false, L::kKeysOnly},
        {0.0, false, L::kKeysOnly},
        {0.0, true, L::kNoLoopFilter},
        {0.0, false, L::kNoLoopFilter},
        {0.0, true, L::kNonRef},
        {0.0, false, L::kFull}}},
      {"behind again on the way down goes back up",
       {{0.7, false, L::kKeysOnly}, {0.0, true, L::kNoLoopFilter}, {0.65, false, L::kKeysOnly}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CatchUp catchUp;
    for (const Step& s : c.steps) {
      const L before = catchUp.level();
      EXPECT_EQ(catchUp.Update(s.lag, s.key), s.expected != before) << "lag " << s.lag;
      EXPECT_EQ(catchUp.level(), s.expected) << "lag " << s.lag;
    }
  }
}

TEST(CatchUp, EachLevelSetsTheDecodersSkipping) {
  AVCodecContext* codec = avcodec_alloc_context3(nullptr);
  ASSERT_NE(codec, nullptr);
  struct {
    double lag;
    AVDiscard frames, loopFilter;
  } const cases[] = {
      {0.3, AVDISCARD_NONREF, AVDISCARD_DEFAULT},
      {0.45, AVDISCARD_NONREF, AVDISCARD_ALL},
      {0.6, AVDISCARD_NONKEY, AVDISCARD_ALL},
  };
  for (const auto& c : cases) {
    CatchUp catchUp;
    catchUp.Update(c.lag, false);
    catchUp.ApplyTo(codec);
    EXPECT_EQ(codec->skip_frame, c.frames) << c.lag;
    EXPECT_EQ(codec->skip_loop_filter, c.loopFilter) << c.lag;
    catchUp.Reset();
    catchUp.ApplyTo(codec);
    EXPECT_EQ(codec->skip_frame, AVDISCARD_DEFAULT);
    EXPECT_EQ(codec->skip_loop_filter, AVDISCARD_DEFAULT);
  }
  avcodec_free_context(&codec);
}

// A packet of `size` bytes stamped with its number.
AVPacket* Packet(int size, int number) {
  AVPacket* p = av_packet_alloc();
  if (p != nullptr && av_new_packet(p, size) == 0) {
    p->pts = number;
    return p;
  }
  av_packet_free(&p);
  return nullptr;
}

TEST(HeldPackets, GiveBackInFileOrderAndStopHoldingAtEachBound) {
  struct {
    const char* what;
    int size;
    double secondsApart;
    size_t fullAfter;
  } const cases[] = {
      {"the time spanned: two seconds", 100, 0.1, 21},
      {"the bytes: 64 MiB", 8 << 20, 0.001, 8},
      {"the count: 1024", 16, 0.0001, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeldPackets held;
    size_t n = 0;
    while (!held.Full() && n < 5000) {
      AVPacket* p = Packet(c.size, static_cast<int>(n));
      ASSERT_NE(p, nullptr);
      ASSERT_TRUE(held.Push(p, static_cast<double>(n) * c.secondsApart));
      EXPECT_EQ(p->size, 0) << "the data moves into the holding";
      av_packet_free(&p);
      ++n;
    }
    EXPECT_EQ(n, c.fullAfter);
    AVPacket* out = av_packet_alloc();
    double t = -1;
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(held.Pop(out, &t));
      EXPECT_EQ(out->pts, static_cast<int64_t>(i));
      EXPECT_EQ(out->size, c.size);
      EXPECT_DOUBLE_EQ(t, static_cast<double>(i) * c.secondsApart);
      av_packet_unref(out);
    }
    held.Clear();
    EXPECT_TRUE(held.Empty());
    EXPECT_FALSE(held.Pop(out, &t));
    av_packet_free(&out);
  }
}

}  // namespace
}  // namespace zorvex
