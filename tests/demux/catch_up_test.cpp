// SPDX-License-Identifier: LGPL-2.1-or-later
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

// Packets of a 60 fps stream in decode order, groups of 8 pictures with a
// B-pyramid: the reference first, then the pictures before it; the first
// reference of every 4 groups a key picture. The sound heard moves on by
// `soundPerPicture` pictures' time per packet sent, `lagAtStart` after the
// first reference.
struct DecodeOrderRun {
  double lagAtStart;
  double soundPerPicture;
  int groups;
};

struct RunResult {
  int changes = 0;
  L last = L::kFull;
};

RunResult Play(const DecodeOrderRun& run) {
  constexpr double kPicture = 1.0 / 60;
  const int order[] = {8, 4, 2, 1, 3, 6, 5, 7};
  CatchUp catchUp;
  RunResult r;
  int sent = 0;
  auto send = [&](int picture, bool key) {
    const double heard = run.lagAtStart + (sent * run.soundPerPicture + 8) * kPicture;
    r.changes += catchUp.UpdateInDecodeOrder(heard, picture * kPicture, key) ? 1 : 0;
    ++sent;
  };
  for (int g = 0; g < run.groups; ++g) {
    for (int k : order) send(8 * g + k, k == 8 && g % 4 == 0);
  }
  r.last = catchUp.level();
  return r;
}

TEST(CatchUp, BPicturesInDecodeOrderChangeTheLevelOnlyWhenTheLagDoes) {
  struct {
    const char* what;
    DecodeOrderRun run;
    int changes;
    L last;
  } const cases[] = {
      // Taken packet by packet, the lag swings by 10 pictures (167 ms) over
      // each group, from 0.16 to 0.32 s here: in and out of skipping on
      // every group.
      {"steadily 0.16 s behind at each reference", {0.155, 1.0, 40}, 0, L::kFull},
      {"steadily 0.35 s behind: enters once", {0.35, 1.0, 40}, 1, L::kNonRef},
      // The sound goes 1.5 times as fast as the pictures are sent: the lag
      // grows through each level once.
      {"falling behind: each level once", {0.0, 1.5, 40}, 3, L::kKeysOnly},
      // Pictures sent twice as fast as the sound: from 0.7 s behind down to
      // in time, a level at a time, each from the top two at a key picture.
      {"catching up: down once per level", {0.7, 0.5, 40}, 4, L::kFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult r = Play(c.run);
    EXPECT_EQ(r.changes, c.changes);
    EXPECT_EQ(r.last, c.last);
  }
}

TEST(CatchUp, APresentationTimeFarBackStartsANewTimeLine) {
  CatchUp catchUp;
  EXPECT_TRUE(catchUp.UpdateInDecodeOrder(100.7, 100.0, true));
  EXPECT_EQ(catchUp.level(), L::kKeysOnly);
  // Reordered: not measured.
  EXPECT_FALSE(catchUp.UpdateInDecodeOrder(100.0, 99.9, true));
  // A stream that starts again from 0 is measured from there.
  EXPECT_TRUE(catchUp.UpdateInDecodeOrder(0.0, 0.0, true));
  EXPECT_EQ(catchUp.level(), L::kNoLoopFilter);
  // A seek forgets the times seen.
  catchUp.Reset();
  EXPECT_TRUE(catchUp.UpdateInDecodeOrder(50.7, 50.0, false));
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
      {"the time spanned: a minute", 100, 0.1, 601},
      {"the bytes: 64 MiB", 8 << 20, 0.001, 8},
      {"the count: 4096", 16, 0.0001, 4096},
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
    // A packet taken out and given back goes first again.
    ASSERT_TRUE(held.Pop(out, &t));
    ASSERT_TRUE(held.PushFront(out, t));
    EXPECT_EQ(out->size, 0);
    ASSERT_TRUE(held.Pop(out, &t));
    EXPECT_EQ(out->pts, 3);
    av_packet_unref(out);
    held.Clear();
    EXPECT_TRUE(held.Empty());
    EXPECT_FALSE(held.Pop(out, &t));
    av_packet_free(&out);
  }
}

}  // namespace
}  // namespace zorvex
