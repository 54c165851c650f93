// SPDX-License-Identifier: LGPL-2.1-or-later
#include <gtest/gtest.h>

#include <string>

#include "runtime/log.h"

namespace zorvex {
namespace {

// Formats into a 256-unit buffer and returns the text up to its terminator.
std::u16string Fmt(const char16_t* format, auto... args) {
  char16_t buf[256];
  // The extra empty LogArg keeps the array from having zero length when no arguments are given.
  // The count passed on leaves it out.
  const LogArg list[] = {LogArg(args)..., LogArg()};
  FormatLogText(buf, 256, format, list, sizeof...(args));
  return buf;
}

TEST(LogFormat, MessagesOfTheTableComeOutExactly) {
  EXPECT_EQ(Fmt(u"Demuxer::Init: Could not open input file extension: %s", u"/tmp/a b.mp4"),
            u"Demuxer::Init: Could not open input file extension: /tmp/a b.mp4");
  EXPECT_EQ(Fmt(u"avformat_find_stream_info error: %d, %s", -1094995529, u"x.mp4"),
            u"avformat_find_stream_info error: -1094995529, x.mp4");
  // This value does not fit in 32 bits, so it checks that %lld keeps the full width.
  EXPECT_EQ(Fmt(u"avformat_seek_file error: %d, ts=%lld", -1, int64_t{-9000000000LL}),
            u"avformat_seek_file error: -1, ts=-9000000000");
  EXPECT_EQ(Fmt(u"Subtilte  run ::  %u %u", 4294967295u, 7u), u"Subtilte  run ::  4294967295 7");
  // The escaped percent sign must consume no argument, leaving -5 for %d.
  EXPECT_EQ(Fmt(u"100%% %d", -5), u"100% -5");
}

// The returned length excludes the terminator: a full buffer holds kLogBufferUnits - 1 units of
// text, then the zero.
TEST(LogFormat, LongTextIsCutAtTheBuffer) {
  std::u16string big(20000, u'x');
  char16_t buf[kLogBufferUnits];
  const LogArg list[] = {LogArg(big.c_str())};
  size_t n = FormatLogText(buf, kLogBufferUnits, u"%s", list, 1);
  EXPECT_EQ(n, kLogBufferUnits - 1);
  EXPECT_EQ(buf[kLogBufferUnits - 1], 0);
  EXPECT_EQ(buf[kLogBufferUnits - 2], u'x');
}

}  // namespace
}  // namespace zorvex
