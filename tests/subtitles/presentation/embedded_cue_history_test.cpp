// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/embedded_cue_history.h"

#include <gtest/gtest.h>

#include <string>

namespace zorvex {
namespace {

EmbeddedCue Cue(double pts, uint32_t startMs, uint32_t endMs, std::u16string text) {
  return {pts, startMs, endMs, {std::move(text)}};
}

TEST(EmbeddedCueHistory, FindsTheCueCoveringATime) {
  EmbeddedCueHistory history;
  history.Add(Cue(1.0, 0, 2000, u"first"));      // 1 .. 3 s
  history.Add(Cue(2.5, 0, 1000, u"overlaps"));   // 2.5 .. 3.5 s
  history.Add(Cue(5.0, 500, 1500, u"offset"));   // 5.5 .. 6.5 s
  history.Add(Cue(8.0, 0, 1000, u""));           // no text: not kept
  history.Add(Cue(9.0, 1000, 1000, u"empty"));   // empty window: not kept
  struct Row {
    double at;
    const char16_t* text;  // null: none
  } rows[] = {{0.5, nullptr},      {1.0, u"first"},  {2.4, u"first"},   {2.5, u"overlaps"},
              {3.2, u"overlaps"},  {3.5, nullptr},   {5.2, nullptr},    {5.5, u"offset"},
              {8.5, nullptr},      {9.5, nullptr}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at);
    const EmbeddedCue* cue = history.CoveringAt(row.at);
    if (row.text == nullptr) {
      EXPECT_EQ(cue, nullptr);
    } else {
      ASSERT_NE(cue, nullptr);
      EXPECT_EQ(cue->texts[0], row.text);
    }
  }
  // Decoded again after a seek back: replaced, not doubled.
  history.Add(Cue(1.0, 0, 2000, u"again"));
  EXPECT_EQ(history.Count(), 3u);
  EXPECT_EQ(history.CoveringAt(1.5)->texts[0], u"again");
}

TEST(EmbeddedCueHistory, KeepsTenMinutesAndFourMebibytes) {
  EmbeddedCueHistory history;
  for (int i = 0; i <= 1200; ++i) history.Add(Cue(i, 0, 900, u"cue"));
  // 20 minutes added: the last ten stay.
  EXPECT_EQ(history.CoveringAt(599.5), nullptr);
  EXPECT_NE(history.CoveringAt(600.5), nullptr);
  EXPECT_NE(history.CoveringAt(1200.5), nullptr);

  EmbeddedCueHistory big;
  const std::u16string text(256 * 1024, u'x');  // 512 KiB a cue
  for (int i = 0; i < 20; ++i) big.Add(Cue(i, 0, 900, text));
  EXPECT_LE(big.Bytes(), EmbeddedCueHistory::kKeptBytes);
  EXPECT_GE(big.Count(), 6u);
  EXPECT_NE(big.CoveringAt(19.5), nullptr);  // the newest stays
  EXPECT_EQ(big.CoveringAt(0.5), nullptr);   // the farthest went
}

}  // namespace
}  // namespace zorvex
