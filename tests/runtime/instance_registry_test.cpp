#include "runtime/instance_registry.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/interfaces.h"
#include "runtime/log.h"

namespace zorvex {
namespace {

// Receives log lines the way an instance does.
struct LogSink : DemuxerInterface {
  std::mutex mutex;
  std::vector<std::pair<int, std::u16string>> lines;
  void OnDemuxerEvent(int code, intptr_t value, int64_t) override {
    std::lock_guard g(mutex);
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
  for (auto& th : loggers) th.join();
  UnregisterInstance(&first);
  EXPECT_EQ(first.lines.size() + toOthers, 4u * 500u) << "no line lost while instances come and go";
}

}  // namespace
}  // namespace zorvex
