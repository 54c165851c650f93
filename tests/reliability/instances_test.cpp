// SPDX-License-Identifier: LGPL-2.1-or-later
// Two instances in one process, and listeners that block: each instance's log
// lines reach its own listener, listeners that call the other instance never
// deadlock, a Close from the other listener cannot land inside an Open, no
// event of a session follows its Close, Open's refusal keeps its bound, and a
// closed instance gives its letterbox canvas back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/ffmpeg_media_file.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::Instance;
using test::Library;
using test::RecordedEvent;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string AvClip() {
  return test::MakeClip("inst_av_320x240_3s.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                        "sine=frequency=440:sample_rate=44100 -t 3 -c:v libx264 -pix_fmt yuv420p "
                        "-g 25 -c:a aac -ac 2");
}

// Wider than 16:9: shown on a 320x180 letterbox canvas.
std::string WideClip() {
  return test::MakeClip("inst_wide_320x120_1s.mp4",
                        "-f lavfi -i testsrc2=size=320x120:rate=25 -t 1 -c:v libx264 -pix_fmt "
                        "yuv420p");
}

// Opens (the stream table lists a subtitle codec nobody decodes) with an
// "unsupported codec" line on the host's thread, inside Open.
std::string UndecodableSubtitleClip() {
  const std::string vtt =
      test::WriteFixtureFile("inst_cue.vtt", "WEBVTT\n\n00:00.000 --> 00:01.000\nhello\n");
  const std::string mkv =
      test::MakeClip("inst_vtt_320x240_2s.mkv",
                     "-f lavfi -i testsrc2=size=320x240:rate=25 -i " + vtt +
                         " -t 2 -map 0 -map 1 -c:v libx264 -pix_fmt yuv420p -c:s webvtt");
  std::string data;
  if (FILE* f = std::fopen(mkv.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
  }
  // Same length: EBML strings may end in zero bytes.
  const std::string from = "D_WEBVTT/SUBTITLES";
  const std::string to = std::string("S_HDMV/TEXTST") + std::string(5, '\0');
  const size_t at = data.find(from);
  if (at != std::string::npos) data.replace(at, from.size(), to);
  return test::WriteFixtureFile("inst_textst_320x240_2s.mkv", data);
}

using test::MustReturn;

bool Contains(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// True when a comes before b in the registry (lines with no owner go to the first).
bool LiesFirst(const Instance& a, const Instance& b) {
  return std::less<IMediaFile*>()(a.file, b.file);
}

// Two players, one of whose files cannot be opened while the other plays,
// pauses and seeks (lines raised inside its operations) and its subtitle
// worker reads the cues beside it (lines on its own thread): every line
// reaches the listener of the instance it is about.
TEST(TwoInstances, EachLogLineReachesItsOwnListener) {
  const std::string dir = test::FreshDir("inst_routing");
  const std::string playing = dir + "/clip.mp4";
  std::filesystem::copy_file(AvClip(), playing);
  std::ofstream(dir + "/clip.srt")
      << "1\n00:00:00,100 --> 00:00:02,000\nhello\n\n2\n00:00:02,100 --> 00:00:02,900\nagain\n";
  Instance player(playing);
  Instance failing(dir + "/missing.mp4");
  SCOPED_TRACE(LiesFirst(failing, player) ? "the failing one lies first" : "the player lies first");
  ASSERT_EQ(player.file->Open(), 1);
  ASSERT_TRUE(player.listener.WaitForCount(kEventPicture, 3, 5000));
  EXPECT_EQ(failing.file->Open(), 0);
  player.file->Pause();
  EXPECT_EQ(failing.file->Open(), 0);
  player.file->Resume();
  player.file->SetPosEx(500);
  EXPECT_EQ(failing.file->Open(), 0);
  ASSERT_TRUE(player.listener.WaitUntil(
      [](const std::vector<RecordedEvent>& ev) {
        size_t cues = 0;
        for (const auto& e : ev) cues += e.event == kEventLog && e.text.find("Subtilte") == 0;
        return cues >= 2;
      },
      5000))
      << "the subtitle worker's lines (on its own thread) reach its own listener";
  player.file->Close();

  const std::vector<std::string> mine = player.listener.LogLines();
  const std::vector<std::string> theirs = failing.listener.LogLines();
  EXPECT_TRUE(Contains(mine, "FFMediaFile Pause"));
  EXPECT_TRUE(Contains(mine, "SetPosEx:, llNewPos=500"));
  EXPECT_FALSE(Contains(mine, "missing.mp4")) << "the other instance's failure reached the player";
  EXPECT_EQ(std::count_if(theirs.begin(), theirs.end(),
                          [](const std::string& l) { return l.find("missing.mp4") != std::string::npos; }),
            3)
      << "each failed Open tells its own listener why";
  for (const std::string& l : theirs) {
    EXPECT_NE(l.find("missing.mp4"), std::string::npos) << "not the failing instance's: " << l;
  }
  EXPECT_EQ(failing.listener.Count(kEventOpenFailed), 3u);
}

// Each listener calls the other instance on every event (its position, its
// kind, a pause and resume on each picture and now and then a seek to where
// it is, both of which raise a line of the other instance inside the
// listener), while a host thread per instance
// seeks it, one every 2 ms and the one lying first every 500 ms, so that it
// keeps calling its listener (each seek logs a line inside the operation).
// Neither may wait for the other for ever. The soak run does this for a
// minute; ZORVEX_CROSS_SECONDS sets the length here.
TEST(TwoInstances, ListenersCallingEachOtherWhileHostThreadsSeek) {
  int seconds = 4;
  if (const char* s = std::getenv("ZORVEX_CROSS_SECONDS")) seconds = std::max(1, std::atoi(s));
  Instance a(AvClip());
  Instance b(AvClip());
  std::atomic<int> calls{0}, events{0};
  // Several calls per event keep the listener inside its gate for a while,
  // as a host that shows the other player's state would; now and then a seek
  // to where the other is raises that instance's line inside this call.
  auto callOther = [&](IMediaFile* other, int event) {
    if (event == kEventLog) return;
    int64_t pos = 0, dur = 0;
    for (int i = 0; i < 8; ++i, ++calls) {
      if (i % 2 == 0) {
        other->GetPosition(&pos, &dur);
      } else {
        (void)other->IsAudioOnly();
      }
    }
    if (events++ % 25 == 0 && other->GetPositionEx(&pos, &dur) == 1) other->SetPosEx(pos);
    if (event == kEventPicture) {
      // Pause's line is the other instance's, raised inside this call while
      // the other's listener may be doing the same to this one.
      other->Pause();
      other->Resume();
    }
  };
  a.listener.computeCrc = false;
  b.listener.computeCrc = false;
  a.listener.hook = [&](IMediaFile*, const RecordedEvent& e) { callOther(b.file, e.event); };
  b.listener.hook = [&](IMediaFile*, const RecordedEvent& e) { callOther(a.file, e.event); };
  ASSERT_EQ(a.file->Open(), 1);
  ASSERT_EQ(b.file->Open(), 1);
  MustReturn("two instances whose listeners call each other", (seconds + 20) * 1000, [&] {
    std::atomic<bool> stop{false};
    auto seeker = [&](IMediaFile* f, int everyMs) {
      int64_t t = 0;
      while (!stop) {
        f->SetPosEx(t);
        t = (t + 40) % 2500;
        std::this_thread::sleep_for(milliseconds(everyMs));
      }
    };
    test::AudioPuller pullA(a.file), pullB(b.file);
    const bool aFirst = std::less<IMediaFile*>()(a.file, b.file);
    std::thread seekA(seeker, a.file, aFirst ? 500 : 2), seekB(seeker, b.file, aFirst ? 2 : 500);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    seekA.join();
    seekB.join();
    pullA.Stop();
    pullB.Stop();
    a.file->Close();
    b.file->Close();
  });
  a.listener.hook = nullptr;
  b.listener.hook = nullptr;
  EXPECT_GT(a.listener.Count(kEventPicture) + b.listener.Count(kEventPicture), 0u);
  EXPECT_GT(calls.load(), 0);
}

// The listener of the instance lying first closes the other whenever it hears
// anything on the host's thread while that one opens. A Close landing inside
// the Open would leave its workers running behind an Open that said 0: what
// Open says must be what runs.
TEST(TwoInstances, CloseFromTheOtherListenerInsideOpen) {
  const std::string clip = UndecodableSubtitleClip();
  Instance x(clip);
  Instance y(clip);
  Instance& first = LiesFirst(x, y) ? x : y;
  Instance& opening = LiesFirst(x, y) ? y : x;
  const std::thread::id host = std::this_thread::get_id();
  std::atomic<bool> duringOpen{false}, closed{false};
  first.listener.hook = [&](IMediaFile*, const RecordedEvent&) {
    if (duringOpen && std::this_thread::get_id() == host && !closed.exchange(true)) {
      opening.file->Close();
    }
  };
  duringOpen = true;
  const int opened = opening.file->Open();
  duringOpen = false;
  EXPECT_TRUE(Contains(opening.listener.LogLines(), "unsupported codec"))
      << "Open's own line reaches its own listener";
  EXPECT_EQ(opened == 1, opening.file->IsOpen());
  const size_t mark = opening.listener.Events().size();
  const bool pictures = test::WaitFor(
      [&] {
        const auto ev = opening.listener.Events();
        for (size_t i = mark; i < ev.size(); ++i) {
          if (ev[i].event == kEventPicture) return true;
        }
        return false;
      },
      500);
  EXPECT_EQ(pictures, opened == 1) << "workers run exactly when Open said it opened";
  first.listener.hook = nullptr;
  opening.file->Close();
  const size_t afterClose = opening.listener.Events().size();
  std::this_thread::sleep_for(milliseconds(200));  // a closed instance sends nothing; a bound, not a wait
  EXPECT_EQ(opening.listener.Events().size(), afterClose);
}

// A listener blocks in 2054 longer than Close's and Open's 5000 ms bounds put
// together. Close returns at its bound; after that no event of the session
// reaches the listener (not the 2049 that followed 2054 in the same call); an
// Open meanwhile refuses within its own bound, and its line comes once the
// listener returns. 11 s rather than a host's 25 s: anything past 10 s shows
// every one of these, and the suite runs it in every build.
TEST(BlockedListener, NoEventAfterCloseAndOpenRefusesInTime) {
  constexpr int kBlockMs = 11000;
  Instance in(AvClip());
  std::atomic<bool> entered{false}, returned{false};
  in.listener.hook = [&](IMediaFile*, const RecordedEvent& e) {
    if (e.event != kEventPlaybackStarted) return;
    entered = true;
    std::this_thread::sleep_for(milliseconds(kBlockMs));
    returned = true;
  };
  ASSERT_EQ(in.file->Open(), 1);
  ASSERT_TRUE(test::WaitFor([&] { return entered.load(); }, 5000));
  const Clock::time_point closeCalled = Clock::now();
  MustReturn("Close under a blocked listener", 20000, [&] { in.file->Close(); });
  const Clock::time_point closeReturned = Clock::now();
  EXPECT_LT(closeReturned - closeCalled, milliseconds(5800));
  int openResult = -1;
  MustReturn("Open under a blocked listener", 30000, [&] { openResult = in.file->Open(); });
  const Clock::time_point openReturned = Clock::now();
  EXPECT_EQ(openResult, 0) << "a body of the closed session still runs";
  EXPECT_LT(openReturned - closeReturned, milliseconds(5500)) << "Open's refusal outlasted its bound";
  ASSERT_TRUE(test::WaitFor([&] { return returned.load(); }, kBlockMs + 5000));
  // The refusal's line follows the listener's return.
  EXPECT_TRUE(in.listener.WaitUntil(
      [](const std::vector<RecordedEvent>& ev) {
        for (const auto& e : ev) {
          if (e.event == kEventLog && e.text.find("still running") != std::string::npos) return true;
        }
        return false;
      },
      2000));
  std::this_thread::sleep_for(milliseconds(300));  // anything the freed body might still send
  for (const RecordedEvent& e : in.listener.Events()) {
    if (e.at <= closeReturned) continue;
    EXPECT_EQ(e.event, kEventLog) << "event " << e.event << " of the closed session after Close";
    if (e.event == kEventLog) {
      EXPECT_NE(e.text.find("still running"), std::string::npos) << e.text;
    }
  }
  // The hook stays: it may still be running the refusal's line. 2054 comes
  // once per instance, so it blocks no more.
  EXPECT_TRUE(test::WaitFor([&] { return in.file->Open() == 1; }, 5000));
  EXPECT_TRUE(in.listener.WaitForCount(kEventPicture, 1, 5000));
  in.file->Close();
}

class NullListener : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t, intptr_t, intptr_t, intptr_t) override {
    if (event == kEventPicture) ++pictures;
    return 0;
  }
  std::atomic<int> pictures{0};
};

// The letterbox canvas belongs to the session: a closed instance holds none
// (12 MB at 4K), and the next Open makes it again.
TEST(ClosedInstance, GivesItsLetterboxCanvasBack) {
  NullListener listener;
  const std::u16string path = test::ToU16(WideClip());
  CFFmpegMediaFile* file = CFFmpegMediaFile::Create(path.c_str(), &listener, false);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first Open" : "Open again");
    ASSERT_EQ(file->Open(), 1);
    EXPECT_EQ(file->CanvasSize(), 320u * 180u * 3u / 2u);
    ASSERT_TRUE(test::WaitFor([&] { return listener.pictures >= 2; }, 5000));
    file->Close();
    EXPECT_EQ(file->CanvasSize(), 0u);
    listener.pictures = 0;
  }
  file->Destroy();
}

}  // namespace
}  // namespace zorvex
