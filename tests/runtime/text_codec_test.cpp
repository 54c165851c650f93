// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/text_codec.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace zorvex {
namespace {

// Two conversions that alternate used to open and close their iconv
// descriptors each time, and glibc loaded and unloaded its modules with
// them. Converters now stay open in a shared pool; the results stay right
// when threads interleave.
TEST(TextCodec, AlternatingConversionsOnSeveralThreads) {
  const std::u16string text = u"Fran\u00E7ais \u4E2D\u6587 \uD55C\uAD6D\uC5B4 \U0001F600";
  const std::string gb = Utf16ToAnsi(text);
  const std::string cp1252 = Utf16ToCodePage(u"Caf\u00E9 \u20AC", "WINDOWS-1252");
  ASSERT_EQ(cp1252, "Caf\xE9 \x80");
  constexpr int kPairs = 20000;
  const auto s0 = std::chrono::steady_clock::now();
  int wrongAlone = 0;
  for (int i = 0; i < kPairs; ++i) {
    if (AnsiToUtf16(gb) != text) ++wrongAlone;
    if (CodePageToUtf16(cp1252, "WINDOWS-1252") != u"Caf\u00E9 \u20AC") ++wrongAlone;
  }
  const double aloneUs =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - s0).count();
  std::printf("[ measure  ] %.2f us per alternating pair (one thread)\n", aloneUs / kPairs);
  EXPECT_EQ(wrongAlone, 0);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  const auto t0 = std::chrono::steady_clock::now();
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPairs; ++i) {
        if (AnsiToUtf16(gb) != text) ++wrong[t];
        if (CodePageToUtf16(cp1252, "WINDOWS-1252") != u"Caf\u00E9 \u20AC") ++wrong[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
  std::printf("[ measure  ] %.2f us per alternating pair of each of 4 threads at once\n",
              us / kPairs);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
  EXPECT_EQ(CodePageToUtf16("x", "NO-SUCH-CODE-PAGE"), u"");
  EXPECT_FALSE(IsKnownCodePage("NO-SUCH-CODE-PAGE"));
  EXPECT_TRUE(IsKnownCodePage("SHIFT_JIS"));
}

}  // namespace
}  // namespace zorvex
