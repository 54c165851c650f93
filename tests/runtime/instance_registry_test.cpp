// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/instance_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/worker_interfaces.h"
#include "runtime/log.h"

namespace zorvex {
namespace {

// Receives log lines the way an instance does.
struct LogSink : DemuxerInterface {
  // Deliveries can come from several logging threads at once, so each append takes this lock. The
  // tests read `lines` without it, but only after UnregisterInstance has returned for the sink.
  std::mutex mutex;
  std::vector<std::pair<int, std::u16string>> lines;
  void OnDemuxerEvent(int code, intptr_t value, int64_t) override {
    std::lock_guard g(mutex);
    // For a log line `value` carries a pointer to null-terminated UTF-16 text. Building the
    // u16string copies the text, so the stored line does not depend on the logger's buffer.
    lines.emplace_back(code, reinterpret_cast<const char16_t*>(value));
  }
  int OnVideoFrame(const uint8_t*, int, int, int, int, double) override { return 0; }
  int OnAudioFrame(const uint8_t*, int, int, int, double) override { return 0; }
  void OnSubtitle(SubtitleOverlay*) override {}
  void OnDemuxerClosed() override {}
  bool CanAcceptData(double, int) override { return false; }
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return true; }
};

// Level 0 arrives as code 2 and level 1 as code 3, while level 2 is not delivered. A null format,
// an empty format and a format whose result is empty also deliver nothing, so only two of these
// calls leave a line.
TEST(LogMessage, LevelsFormatsAndEmptyTexts) {
  LogSink sink;
  RegisterInstance(&sink);
  LogMessage(2, u"dropped %d", 1);
  LogMessage(0, nullptr);
  LogMessage(0, u"");
  LogMessage(1, u"%s", u"");
  LogMessage(0, u"kept %d", -7);
  LogMessage(1, u"get next  shibai");
  UnregisterInstance(&sink);
  LogMessage(0, u"lost: nobody registered");
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0].first, 2);
  EXPECT_EQ(sink.lines[0].second, u"kept -7");
  EXPECT_EQ(sink.lines[1].first, 3) << "level 1 travels as code 3";
  EXPECT_EQ(sink.lines[1].second, u"get next  shibai");
}

// `first` stays registered until the loggers have joined, so there is a recipient for each line. A
// line may go to `other` instead while that one is registered, which is why the two totals are
// added: 4 threads times 500 lines must give 2000.
TEST(LogMessage, ConcurrentLoggersAllDeliverWhileInstancesComeAndGo) {
  LogSink first;
  RegisterInstance(&first);
  std::vector<std::thread> loggers;
  for (int t = 0; t < 4; ++t) {
    loggers.emplace_back([t] {
      for (int i = 0; i < 500; ++i) LogMessage(0, u"thread %d line %d", t, i);
    });
  }
  size_t toOthers = 0;
  for (int i = 0; i < 50; ++i) {
    LogSink other;
    RegisterInstance(&other);
    UnregisterInstance(&other);
    // Unregistering waited for every delivery through `other` to return.
    toOthers += other.lines.size();
  }
  // Joining comes before unregistering `first`; a logger still running after that would find
  // nobody registered and its lines would be missing from the sum.
  for (auto& th : loggers) th.join();
  UnregisterInstance(&first);
  EXPECT_EQ(first.lines.size() + toOthers, 4u * 500u) << "no line lost while instances come and go";
}

// A line goes to the instance the thread works for; with none, to the first
// (lowest address); a line whose instance has left is nobody else's.
TEST(LogMessage, LinesGoToTheThreadsOwnerElseToTheFirst) {
  LogSink sinks[2];
  // The expected lists depend on which sink has the lower address, so the roles are chosen by
  // comparing pointers and not by index.
  LogSink& low = std::less<LogSink*>()(&sinks[0], &sinks[1]) ? sinks[0] : sinks[1];
  LogSink& high = &low == &sinks[0] ? sinks[1] : sinks[0];
  RegisterInstance(&low);
  RegisterInstance(&high);
  LogMessage(0, u"nobody's");
  {
    LogOwnerScope scope(&high);
    LogMessage(0, u"high's");
    {
      // The inner scope takes over from the outer one, and its end gives the thread back to
      // `high`, as the next message shows.
      LogOwnerScope inner(&low);
      LogMessage(0, u"low's");
    }
    LogMessage(1, u"high's again");
    // Ownership belongs to a thread: the new one does not inherit the scope around its creation,
    // so its line falls to `low`.
    std::thread([&] { LogMessage(0, u"another thread: nobody's"); }).join();
  }
  LogMessage(0, u"nobody's after");
  UnregisterInstance(&high);
  {
    // `low` is still registered here, yet this line must not fall back to it; it is absent from
    // both expected lists.
    LogOwnerScope scope(&high);
    LogMessage(0, u"of an instance that has gone");
  }
  UnregisterInstance(&low);
  auto texts = [](const LogSink& s) {
    std::vector<std::u16string> out;
    for (const auto& l : s.lines) out.push_back(l.second);
    return out;
  };
  EXPECT_EQ(texts(low), (std::vector<std::u16string>{u"nobody's", u"low's",
                                                     u"another thread: nobody's",
                                                     u"nobody's after"}));
  EXPECT_EQ(texts(high), (std::vector<std::u16string>{u"high's", u"high's again"}));
}

}  // namespace
}  // namespace zorvex
