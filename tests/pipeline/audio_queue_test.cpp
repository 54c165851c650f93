// SPDX-License-Identifier: LGPL-2.1-or-later
// The sound queue's times: "none" is told apart from a time, which may lie
// below 0 in a file whose sound starts before its zero.
#include "pipeline/audio_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace zorvex {
namespace {

// 8 kHz mono: a 20 ms unit is 320 bytes.
QueuedAudio Block(double pts, double seconds) {
  QueuedAudio b;
  b.sampleRate = 8000;
  b.channels = 1;
  b.pts = pts;
  b.data.assign(static_cast<size_t>(seconds * 8000) * 2, 0);
  return b;
}

int PullUnit(AudioQueue& q) {
  uint8_t buffer[7680];
  uint32_t bytes = 0, rate = 0, channels = 0;
  double pts = 0.0;
  uint64_t takenIn = 0;
  return q.Fill(buffer, &bytes, &rate, &channels, &pts, &takenIn);
}

TEST(AudioQueue, NextSampleAndNewestEndAreNoneOnlyWhenNothingIsQueued) {
  const auto never = [] { return false; };
  AudioQueue q;
  EXPECT_EQ(q.NextSampleTime(), std::nullopt);
  EXPECT_EQ(q.NewestEnd(), std::nullopt);

  // Sound from -1.1 s to -1.0 s: below 0, and ending on the very value
  // that once stood for "none".
  ASSERT_TRUE(q.Push(Block(-1.1, 0.1), never));
  ASSERT_TRUE(q.NextSampleTime().has_value());
  EXPECT_NEAR(*q.NextSampleTime(), -1.1, 1e-9);
  ASSERT_TRUE(q.NewestEnd().has_value());
  EXPECT_NEAR(*q.NewestEnd(), -1.0, 1e-9);

  ASSERT_EQ(PullUnit(q), 320);
  ASSERT_TRUE(q.NextSampleTime().has_value());
  EXPECT_NEAR(*q.NextSampleTime(), -1.08, 1e-9);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(PullUnit(q), 320);
  EXPECT_EQ(q.NextSampleTime(), std::nullopt) << "the queue is empty";
  EXPECT_NEAR(q.NewestEnd().value_or(0.0), -1.0, 1e-9) << "kept until the queue is cleared";

  q.Clear();
  EXPECT_EQ(q.NextSampleTime(), std::nullopt);
  EXPECT_EQ(q.NewestEnd(), std::nullopt);
}

}  // namespace
}  // namespace zorvex
