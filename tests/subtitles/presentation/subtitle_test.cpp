// SPDX-License-Identifier: LGPL-2.1-or-later
#include "subtitles/presentation/subtitle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/worker_interfaces.h"
#include "subtitles/presentation/overlay.h"
#include "subtitles/presentation/subtitle_raster.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

constexpr int kMaxWidth = 640;
constexpr int kFontHeight = 27;  // the font of a 360-row picture
constexpr int kWaitMs = 5000;

// What the sink saw of one overlay.
struct Shown {
  double pts = 0;
  uint32_t startDisplay = 0;
  uint32_t endDisplay = 0;
  int w = 0, h = 0;
  bool ready = false;
  bool hasWhite = false;  // some pixel uses a palette entry of luma 235, opaque
  uint32_t crc = 0;       // of the index plane and the palette
};

Shown Describe(const SubtitleOverlay& o) {
  Shown s;
  s.pts = o.pts;
  s.startDisplay = o.sub.start_display_time;
  s.endDisplay = o.sub.end_display_time;
  if (o.sub.num_rects != 1 || o.sub.rects[0]->data[0] == nullptr) return s;
  const AVSubtitleRect& r = *o.sub.rects[0];
  s.w = r.w;
  s.h = r.h;
  s.ready = o.ready[0] == 1;
  const auto* palette = reinterpret_cast<const uint32_t*>(r.data[1]);
  for (int i = 0; i < r.w * r.h; ++i) {
    const uint32_t e = palette[r.data[0][i]];
    if ((e >> 24) != 0 && ((e >> 16) & 0xFF) == 235) s.hasWhite = true;
  }
  std::vector<uint8_t> bytes(r.data[0], r.data[0] + size_t(r.w) * r.h);
  bytes.insert(bytes.end(), r.data[1], r.data[1] + size_t(r.nb_colors) * 4);
  s.crc = test::Crc32(bytes.data(), bytes.size());
  return s;
}

// Keeps what it is handed, like the instance, and accepts while fewer than 6
// are pending; the test drains it to make room.
class RecordingSink : public SubtitleInterface {
 public:
  ~RecordingSink() { Drain(); }

  void PushSubtitle(SubtitleOverlay* overlay) override {
    std::lock_guard g(mutex);
    shown.push_back(Describe(*overlay));
    pending.push_back(overlay);
  }
  void OnSubtitleFileEmpty() override { ++empties; }
  int Empties() const { return empties.load(); }
  bool CanAcceptSubtitle() override {
    bool ok;
    int n;
    {
      std::lock_guard g(mutex);
      ok = pending.size() < 6;
      n = ok ? ++accepted : accepted;
    }
    if (ok && onAccept) onAccept(n);
    return ok;
  }

  void Drain() {
    std::lock_guard g(mutex);
    for (SubtitleOverlay* o : pending) ReleaseOverlay(o);
    pending.clear();
  }
  size_t Pending() {
    std::lock_guard g(mutex);
    return pending.size();
  }
  std::vector<Shown> All() {
    std::lock_guard g(mutex);
    return shown;
  }
  size_t Count() {
    std::lock_guard g(mutex);
    return shown.size();
  }
  std::vector<double> Pts() {
    std::vector<double> out;
    for (const Shown& s : All()) out.push_back(s.pts);
    return out;
  }

  // Runs on the worker thread after the n-th "yes"; set before Start.
  std::function<void(int n)> onAccept;

 private:
  std::mutex mutex;
  std::vector<Shown> shown;               // guarded by mutex
  std::vector<SubtitleOverlay*> pending;  // guarded by mutex
  int accepted = 0;                       // guarded by mutex
  std::atomic<int> empties{0};
};

std::string SrtTime(int64_t ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d,%03d", int(ms / 3600000), int(ms / 60000 % 60),
                int(ms / 1000 % 60), int(ms % 1000));
  return buf;
}

std::string SrtCue(int index, int64_t startMs, int64_t endMs, const std::string& text) {
  return std::to_string(index) + "\n" + SrtTime(startMs) + " --> " + SrtTime(endMs) + "\n" + text +
         "\n\n";
}

std::string WriteFile(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A started worker over path, feeding sink.
std::unique_ptr<Subtitle> StartWorker(const std::string& path, RecordingSink& sink,
                                      int maxHeight = 0) {
  auto worker = std::make_unique<Subtitle>(test::ToU16(path));
  worker->sink = &sink;
  worker->maxWidth = kMaxWidth;
  worker->fontHeight = kFontHeight;
  worker->maxHeight = maxHeight;
  EXPECT_EQ(worker->Start(), 0);
  return worker;
}

TEST(SeekToTime, ResumesNearTheTarget) {
  std::vector<SubtitleCue> few;
  for (int32_t s : {1000, 5000, 30000, 60000, 61000, 90000, 120000, 150000}) {
    few.push_back({"x", s, s + 1000});
  }
  // One cue every 20 s: no cue lies within 10 s of most targets.
  std::vector<SubtitleCue> sparse;
  for (int32_t i = 0; i < 100; ++i) sparse.push_back({"x", i * 20000, i * 20000 + 1000});

  struct Row {
    const char* name;
    const std::vector<SubtitleCue>* cues;
    int32_t target;
    uint32_t index;
  } rows[] = {
      {"zero_is_the_start", &few, 0, 0},
      {"within_10s_of_the_middle", &few, 62000, 3},
      {"before_every_cue", &few, 500, 0},
      {"negative_target", &few, -5000, 0},
      // Resumes at the latest start the bisection saw, not the last cue.
      {"past_the_end", &few, 200000, 3},
      {"no_cue_within_10s", &sparse, 1005000, 49},
      {"exactly_on_a_seen_cue", &sparse, 980000, 49},
      {"near_the_far_end", &sparse, 1985000, 95},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(SeekToTime(*row.cues, row.target), row.index);
  }
  EXPECT_EQ(SeekToTime({}, 5000), 0u);
  EXPECT_EQ(SeekToTime({{"x", 7000, 8000}}, 5000), 0u);
}

// Each reader's cues arrive in start order as drawn overlays with the cue's
// window.
TEST(SubtitleWorker, HandsOverTheCuesOfEachFormat) {
  const std::string dir = test::FreshDir("subtitle_worker_formats");
  struct Row {
    const char* file;
    std::string bytes;
    std::vector<std::pair<int32_t, int32_t>> windows;  // start, end in ms
  } rows[] = {
      // Out of order in the file; the cue ending at 0 is skipped.
      {"a.srt",
       SrtCue(1, 5000, 6000, "third") + SrtCue(2, 1000, 2500, "first") +
           SrtCue(3, 7000, 0, "never shown") + SrtCue(4, 3000, 4000, "second\nline two"),
       {{1000, 2500}, {3000, 4000}, {5000, 6000}}},
      {"b.smi",
       "<SAMI>\n<BODY>\n<SYNC Start=1000><P Class=KRCC>\nHello\n"
       "<SYNC Start=3000><P Class=KRCC>\nWorld\n<SYNC Start=5000><P Class=KRCC>&nbsp;\n"
       "</BODY>\n</SAMI>\n",
       {{1000, 3000}, {3000, 5000}}},
      {"c.ass",
       "[Script Info]\nTitle: t\n\n[Events]\n"
       "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n"
       "Dialogue: 0,0:00:02.00,0:00:04.50,Default,,0,0,0,,{\\b1}Bold{\\b0} text\n"
       "Dialogue: 0,0:00:01.00,0:00:01.50,Default,,0,0,0,,Line one\\NLine two\n",
       {{1000, 1500}, {2000, 4500}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    RecordingSink sink;
    auto worker = StartWorker(WriteFile(dir, row.file, row.bytes), sink);
    ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= row.windows.size(); }, kWaitMs))
        << "the worker did not hand over every cue";
    const std::vector<Shown> shown = sink.All();
    ASSERT_EQ(shown.size(), row.windows.size());
    for (size_t i = 0; i < shown.size(); ++i) {
      SCOPED_TRACE(i);
      const auto [start, end] = row.windows[i];
      EXPECT_DOUBLE_EQ(shown[i].pts, start / 1000.0);
      EXPECT_EQ(shown[i].startDisplay, 0u);
      EXPECT_EQ(shown[i].endDisplay, uint32_t(end - start));
      EXPECT_TRUE(shown[i].ready);
      EXPECT_TRUE(shown[i].hasWhite);
      EXPECT_GT(shown[i].w, 0);
      EXPECT_LE(shown[i].w, kMaxWidth);
      EXPECT_GT(shown[i].h, 0);
      EXPECT_EQ(shown[i].h % kFontHeight, 0) << "rows are whole lines of the font height";
    }
  }
}

TEST(SubtitleWorker, KeepsAtMostSixPendingAndIdlesAfterTheLastUntilASeek) {
  const std::string dir = test::FreshDir("subtitle_worker_flow");
  std::string srt;
  for (int i = 0; i < 8; ++i) srt += SrtCue(i + 1, 1000 + i * 2000, 2000 + i * 2000, "cue");
  RecordingSink sink;
  auto worker = StartWorker(WriteFile(dir, "flow.srt", srt), sink);

  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() == 6; }, kWaitMs));
  EXPECT_FALSE(test::WaitFor([&] { return sink.Count() > 6; }, 300))
      << "a seventh overlay was handed over while six were pending";
  sink.Drain();
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() == 8; }, kWaitMs));
  EXPECT_FALSE(test::WaitFor([&] { return sink.Count() > 8; }, 300))
      << "overlays after the last cue without a seek";

  // Emptied first: the seek wakes the worker at once, and overlays handed
  // over before an emptying after it would count past 14.
  sink.Drain();
  worker->RequestSeek(0);
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() == 14; }, kWaitMs));
  const std::vector<double> pts = sink.Pts();
  EXPECT_DOUBLE_EQ(pts[8], 1.0) << "a seek to 0 resumes at the first cue";
  EXPECT_DOUBLE_EQ(pts[13], 11.0);
}

// Cues 15 s apart, so a seek lands on one cue.
std::string SpacedSrt(int count) {
  std::string srt;
  for (int i = 0; i < count; ++i) srt += SrtCue(i + 1, i * 15000, i * 15000 + 1000, "cue");
  return srt;
}

TEST(SubtitleWorker, SeekRepositionsToTheCueDueThere) {
  const std::string dir = test::FreshDir("subtitle_worker_seek");
  RecordingSink sink;
  auto worker = StartWorker(WriteFile(dir, "seek.srt", SpacedSrt(20)), sink);
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() == 6; }, kWaitMs));

  worker->RequestSeek(137000);  // 2 s into the cue at 135 s
  sink.Drain();
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() == 12; }, kWaitMs));
  const std::vector<double> pts = sink.Pts();
  EXPECT_DOUBLE_EQ(pts[6], 135.0);
  EXPECT_DOUBLE_EQ(pts[11], 210.0);

  // Backwards too.
  worker->RequestSeek(62000);
  sink.Drain();
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= 13; }, kWaitMs));
  EXPECT_DOUBLE_EQ(sink.Pts()[12], 60.0);
}

// A seek that arrives while an overlay is being drawn: that overlay is of the
// old position and never reaches the sink.
TEST(SubtitleWorker, SeekDuringDrawingDiscardsTheOverlayInProgress) {
  const std::string dir = test::FreshDir("subtitle_worker_seek_drawing");
  const std::string path = WriteFile(dir, "seek.srt", SpacedSrt(20));
  RecordingSink sink;
  auto worker = std::make_unique<Subtitle>(test::ToU16(path));
  Subtitle* raw = worker.get();
  // After the third "yes" the worker goes on to draw cue 2; the seek lands
  // between the question and the hand-over.
  sink.onAccept = [raw](int n) {
    if (n == 3) raw->RequestSeek(137000);
  };
  worker->sink = &sink;
  worker->maxWidth = kMaxWidth;
  worker->fontHeight = kFontHeight;
  ASSERT_EQ(worker->Start(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= 4; }, kWaitMs));
  const std::vector<double> pts = sink.Pts();
  EXPECT_DOUBLE_EQ(pts[0], 0.0);
  EXPECT_DOUBLE_EQ(pts[1], 15.0);
  EXPECT_DOUBLE_EQ(pts[2], 135.0) << "the overlay drawn during the seek was handed over";
  EXPECT_DOUBLE_EQ(pts[3], 150.0);
}

TEST(SubtitleWorker, CloseWhileReadingALargeFileStopsBetweenTwoCues) {
  const std::string dir = test::FreshDir("subtitle_worker_large");
  constexpr int kCues = 200000;
  std::string srt;
  srt.reserve(size_t(kCues) * 48);
  for (int i = 0; i < kCues; ++i)
    srt += SrtCue(i + 1, int64_t(i) * 1000, int64_t(i) * 1000 + 900, "line");
  const std::string path = WriteFile(dir, "large.srt", srt);

  RecordingSink sink;
  auto worker = StartWorker(path, sink);
  ASSERT_TRUE(test::WaitFor([&] { return worker->CuesRead() > 1000; }, 30000))
      << "the worker did not start reading";
  const auto t0 = std::chrono::steady_clock::now();
  worker->Stop();
  const auto stopMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const uint32_t readAtStop = worker->CuesRead();
  std::printf("[ measure  ] Stop while reading %d cues: %.2f ms, %u cues read\n", kCues, stopMs,
              readAtStop);
  EXPECT_LT(stopMs, 3000.0) << "Stop did not interrupt the reading";
  EXPECT_FALSE(worker->BodyActive());
  EXPECT_LT(readAtStop, uint32_t(kCues)) << "the whole file was read before Stop took effect";
  EXPECT_EQ(sink.Count(), 0u);

  // Read to the end, the same file hands over its first cue.
  RecordingSink full;
  const auto t1 = std::chrono::steady_clock::now();
  auto reader = StartWorker(path, full);
  ASSERT_TRUE(test::WaitFor([&] { return full.Count() > 0; }, 60000));
  const auto readMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t1).count();
  std::printf("[ measure  ] reading %d cues to the first overlay: %.0f ms\n", kCues, readMs);
  EXPECT_EQ(reader->CuesRead(), uint32_t(kCues));
  EXPECT_DOUBLE_EQ(full.Pts()[0], 0.0);
}

TEST(SubtitleWorker, FileGoneOrUnknownEndsWithoutOverlays) {
  const std::string dir = test::FreshDir("subtitle_worker_gone");
  // Found beside the media file, then removed before the worker reads it.
  const std::string gone = WriteFile(dir, "gone.srt", SrtCue(1, 1000, 2000, "x"));
  std::filesystem::remove(gone);
  const std::string unknown = WriteFile(dir, "notes.txt", SrtCue(1, 1000, 2000, "x"));
  const std::string empty = WriteFile(dir, "empty.ass", "");
  for (const std::string& path : {gone, unknown, empty}) {
    SCOPED_TRACE(path);
    RecordingSink sink;
    auto worker = StartWorker(path, sink);
    EXPECT_TRUE(test::WaitFor([&] { return !worker->BodyActive(); }, kWaitMs))
        << "the worker kept running without cues";
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(worker->CuesRead(), 0u);
    EXPECT_EQ(sink.Empties(), 1) << "the sink was not told the file yields no cue";
  }
}

// The three encodings of one Chinese file give the same drawings, and those
// are the drawings of the expected UTF-16 text.
TEST(SubtitleWorker, ChineseTextReachesTheDrawingAsTheSameUtf16InEveryEncoding) {
  auto drawn = [](const std::u16string& text) {
    void* bits = nullptr;
    auto bitmap = DrawSubtitleText(text.data(), int(text.size()), &bits, kMaxWidth, kFontHeight);
    SubtitleOverlay* overlay = NewOverlayWithOneRect();
    EXPECT_TRUE(bitmap && BitmapToOverlayBitmap(*bitmap, bits, overlay->sub.rects[0]));
    const Shown s = Describe(*overlay);
    ReleaseOverlay(overlay);
    return s;
  };
  const Shown first = drawn(u"你好，世界");
  const Shown second = drawn(u"字幕测试\n第二行");

  for (const char* name : {"chinese_gbk.srt", "chinese_utf8.srt", "chinese_utf16le.srt"}) {
    SCOPED_TRACE(name);
    RecordingSink sink;
    auto worker = StartWorker(std::string(ZORVEX_TEST_DATA_DIR) + "/subtitles/" + name, sink);
    ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= 2; }, kWaitMs));
    const std::vector<Shown> shown = sink.All();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].endDisplay, 2500u);
    EXPECT_EQ(std::make_tuple(shown[0].w, shown[0].h, shown[0].crc),
              std::make_tuple(first.w, first.h, first.crc));
    EXPECT_EQ(std::make_tuple(shown[1].w, shown[1].h, shown[1].crc),
              std::make_tuple(second.w, second.h, second.crc));
  }
}

}  // namespace
}  // namespace zorvex

namespace zorvex {
namespace {

// Files that never end, or are too big to read: the worker gives up at once
// and tells the sink there is no cue. A FIFO would block a plain open until
// a writer comes; /dev/urandom never ends; /dev/zero is one endless line.
TEST(SubtitleWorker, FilesThatNeverEndOrAreTooBigAreNotRead) {
  const std::string dir = test::FreshDir("subtitle_worker_endless");
  const std::string fifo = dir + "/fifo.srt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string random = dir + "/random.srt";
  const std::string zero = dir + "/zero.srt";
  std::filesystem::create_symlink("/dev/urandom", random);
  std::filesystem::create_symlink("/dev/zero", zero);
  // 3 GiB, sparse: nothing is written, the size alone is over the limit.
  const std::string huge = dir + "/huge.srt";
  { std::ofstream(huge, std::ios::binary) << SrtCue(1, 1000, 2000, "x"); }
  std::filesystem::resize_file(huge, uint64_t{3} << 30);
  for (const std::string& path : {fifo, random, zero, huge}) {
    SCOPED_TRACE(path);
    RecordingSink sink;
    auto worker = StartWorker(path, sink);
    const bool ended = test::WaitFor([&] { return !worker->BodyActive(); }, kWaitMs);
    EXPECT_TRUE(ended) << "the worker kept reading";
    if (!ended && path == fifo) {
      // Let a worker blocked in open go, so the test can end.
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
    worker->Stop();
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(sink.Empties(), ended ? 1 : 0);
  }
}

// One cue of 20 MiB on one line, and one of 4000 lines: the text is cut
// before drawing and the bitmap to the picture's height.
TEST(SubtitleWorker, HugeCuesAreCutToWhatThePictureShows) {
  const std::string dir = test::FreshDir("subtitle_worker_huge_cue");
  std::string manyLines;
  for (int i = 0; i < 4000; ++i) manyLines += "line " + std::to_string(i) + "\n";
  manyLines.pop_back();
  const std::string path = WriteFile(
      dir, "huge_cue.srt",
      SrtCue(1, 1000, 2000, std::string(20 << 20, 'W')) + SrtCue(2, 3000, 4000, manyLines));
  RecordingSink sink;
  constexpr int kPictureHeight = 360;
  auto worker = StartWorker(path, sink, kPictureHeight);
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= 2; }, 60000))
      << "the huge cues were not handed over";
  worker->Stop();
  for (const Shown& shown : sink.All()) {
    EXPECT_TRUE(shown.ready);
    EXPECT_TRUE(shown.hasWhite);
    EXPECT_GT(shown.h, 0);
    EXPECT_LE(shown.h, kPictureHeight);
    EXPECT_LE(shown.w, kMaxWidth);
  }
}

TEST(SubtitleWorker, IdleWorkerSleepsUntilASeekWakesIt) {
  const std::string dir = test::FreshDir("subtitle_worker_idle");
  const std::string path =
      WriteFile(dir, "idle.srt", SrtCue(1, 1000, 2000, "one") + SrtCue(2, 3000, 4000, "two"));
  RecordingSink sink;
  auto worker = std::make_unique<Subtitle>(test::ToU16(path));
  worker->sink = &sink;
  worker->maxWidth = kMaxWidth;
  worker->fontHeight = kFontHeight;
  // A request made before the worker runs stays pending until it is taken.
  worker->RequestSeek(3000);
  EXPECT_TRUE(worker->SeekPending());
  ASSERT_EQ(worker->Start(), 0);
  ASSERT_TRUE(test::WaitFor([&] { return !worker->SeekPending(); }, kWaitMs))
      << "the worker never took the seek";
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= 2; }, kWaitMs));

  // Every cue handed over: count the wake-ups of one second of idling.
  ASSERT_TRUE(test::WaitFor([&] { return worker->Wakeups() > 0; }, kWaitMs));
  const uint32_t before = worker->Wakeups();
  const auto t0 = std::chrono::steady_clock::now();
  test::WaitFor([] { return false; }, 1000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const uint32_t woken = worker->Wakeups() - before;
  std::printf("[ measure  ] idle worker: %u wake-ups in %.2f s\n", woken, seconds);
  EXPECT_LE(woken, uint32_t(5 * seconds + 1)) << "the idle worker polls";

  // A seek wakes it at once, and Stop too.
  sink.Drain();
  worker->RequestSeek(0);
  ASSERT_TRUE(test::WaitFor([&] { return sink.Count() >= 4; }, kWaitMs));
  EXPECT_DOUBLE_EQ(sink.Pts()[2], 1.0);
  worker->Stop();
  EXPECT_FALSE(worker->BodyActive());
}

}  // namespace
}  // namespace zorvex
