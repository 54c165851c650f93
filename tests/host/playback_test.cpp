// SPDX-License-Identifier: LGPL-2.1-or-later
// End to end through the public interface: a host that loads the library,
// opens clips made by the ffmpeg tool, and watches the events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::Instance;
using test::Library;
using test::RecordedEvent;
using test::RecordingListener;

// Two seconds at 25 a second make 50 pictures, indices 0 to 49, which the tests below count on. A
// keyframe comes at least every 25 pictures, so a seek to the middle has one near its target.
std::string VideoOnlyClip() {
  return test::MakeClip("video_only_320x240_25fps_2s.mp4",
                        "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -pix_fmt "
                        "yuv420p -g 25");
}

// The size is part of the name, so each shape gets a file of its own. White gives a luma near 235
// in limited range, far from the 0 of the bars, so one threshold at 200 tells picture from bar.
std::string WhiteClip(int w, int h) {
  std::string name = "white_" + std::to_string(w) + "x" + std::to_string(h) + ".mp4";
  return test::MakeClip(name, "-f lavfi -i color=c=white:size=" + std::to_string(w) + "x" +
                                  std::to_string(h) +
                                  ":rate=25 -t 1 -c:v libx264 -pix_fmt yuv420p");
}

std::vector<RecordedEvent> Pictures(const std::vector<RecordedEvent>& events) {
  std::vector<RecordedEvent> out;
  for (const auto& e : events) {
    if (e.event == kEventPicture) out.push_back(e);
  }
  return out;
}

// Splits the recorded events at the end of stream: what comes before must be the clip's pictures
// in order and at the right pace, what comes after may only be the last picture again.
TEST(Playback, VideoOnlyClipDeliversEveryPictureOnceThenEndsAndRepeats) {
  Instance in(VideoOnlyClip(), true, 0, /*pictureDetails=*/true);
  ASSERT_NE(in.file, nullptr);
  ASSERT_EQ(in.file->Open(), 1);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 10000)) << "no end of stream";
  // Read once the end has been seen, so the wait below asks for two events beyond everything
  // recorded up to now.
  auto endAt = in.listener.Events().size();
  // After the end the clock repeats the last picture every 500 ms.
  ASSERT_TRUE(in.listener.WaitUntil([&](const auto& ev) { return ev.size() >= endAt + 2; }, 3000));
  auto events = in.listener.Events();
  in.file->Close();

  auto pics = Pictures(events);
  ASSERT_FALSE(pics.empty());
  // The black placeholder stands in until the first picture arrives (it may
  // arrive before the first tick).
  const uint32_t placeholder = pics[0].width == 640 ? pics[0].crc : 0;
  std::vector<uint32_t> real;
  size_t i = 0;
  for (; i < events.size() && events[i].event != kEventEndOfStream; ++i) {
    const auto& e = events[i];
    if (e.event != kEventPicture || e.crc == placeholder) continue;
    EXPECT_EQ(e.width, 320);
    EXPECT_EQ(e.height, 240);
    // 115200 bytes: 76800 of luma and two chroma planes of 19200 each.
    EXPECT_EQ(e.size, 320 * 240 * 3 / 2);
    EXPECT_EQ(e.colorFormat, 2);
    real.push_back(e.crc);
  }
  // Every picture at most once and in order, the last one too; one whose
  // turn has passed when the next is due drops, which a loaded machine (a
  // sanitizer) makes happen now and then, but only behind a late beat.
  EXPECT_LE(real.size(), 50u);
  // A checksum seen twice would shrink the set, so equal sizes mean that no picture was delivered
  // again before the end.
  EXPECT_EQ(std::set<uint32_t>(real.begin(), real.end()).size(), real.size());
  const std::vector<int64_t> shown = test::ShownIndices(events);
  ASSERT_FALSE(shown.empty());
  // Strictly rising, yet gaps are allowed, because a late picture may be dropped.
  for (size_t k = 1; k < shown.size(); ++k) EXPECT_GT(shown[k], shown[k - 1]);
  EXPECT_EQ(shown.front(), 0) << "the pacing starts at the first picture";
  EXPECT_EQ(shown.back(), 49);
  EXPECT_EQ(test::DropsOnTime(events, 0.04), 0u) << shown.size() << " of 50 shown";
  // Counted over the repeats as well: they must not raise the end or the start a second time.
  EXPECT_EQ(in.listener.Count(kEventEndOfStream), 1u);
  EXPECT_EQ(in.listener.Count(kEventPlaybackStarted), 1u);
  // Repeats after the end are the last picture.
  for (++i; i < events.size(); ++i) {
    // The loop above left i on the end event and this one starts just past it. Events other than
    // pictures may lie between the repeats and are passed over.
    if (events[i].event == kEventPicture) {
      EXPECT_EQ(events[i].crc, real.back());
    }
  }
  // Paced by the frame rate: 50 pictures take about two seconds.
  auto firstReal = std::find_if(events.begin(), events.end(), [&](const RecordedEvent& e) {
    return e.event == kEventPicture && e.crc == real.front();
  });
  // find_if stops at the first match, so the repeats after the end, which have the same checksum,
  // do not stretch the measured span.
  auto lastReal = std::find_if(events.begin(), events.end(), [&](const RecordedEvent& e) {
    return e.event == kEventPicture && e.crc == real.back();
  });
  auto span = std::chrono::duration_cast<std::chrono::milliseconds>(lastReal->at - firstReal->at);
  // 49 gaps of 40 ms make 1960 ms; the lower limit leaves room for a first picture that came late
  // and was caught up with.
  EXPECT_GT(span.count(), 1500);
}

// w and h are the clip's size, outH is the height delivered at the same width, and top is the row
// where the picture begins. For 640 x 300 the canvas is 640 * 9 / 16 = 360 high, and (360 - 300) /
// 2 = 30 rows lie above the picture.
struct LetterboxCase {
  int w, h, outH, top;
};

TEST(Playback, PicturesAreLetterboxedToTheCanvas) {
  const LetterboxCase cases[] = {
      {640, 300, 360, 30},     // wider than 16:9
      {1920, 800, 1080, 140},  // cinema shape
      {640, 480, 480, 0},      // 4:3 keeps its size
      {640, 400, 400, 0},      // between 16:9 and 14:9 keeps its size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    Instance in(WhiteClip(c.w, c.h));
    // Set before Open, so that the very first picture event already carries the bytes the checks
    // below read.
    in.listener.keepPictures = true;
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitUntil(
        [&](const auto& ev) {
          for (const auto& e : ev) {
            if (e.event == kEventPicture && e.width == c.w && e.height == c.outH &&
                e.picture[static_cast<size_t>(c.top) * c.w + c.w / 2] > 200) {
              return true;
            }
          }
          return false;
        },
        5000));
    in.file->Close();
    // The last picture: a 640 x 480 clip shares its size with the black stand-in.
    auto events = in.listener.Events();
    // Searched from the back and left after one match, so only the newest picture of the right
    // shape is examined.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      const auto& e = *it;
      if (e.event != kEventPicture || e.height != c.outH || e.width != c.w) continue;
      ASSERT_EQ(e.picture.size(), static_cast<size_t>(c.w) * c.outH * 3 / 2);
      const uint8_t* y = e.picture.data();
      // With no bars there is no row above the picture, and top - 1 would be negative.
      if (c.top > 0) {
        // The rows just outside the picture, 29 and 330 for 640 x 300; its own first and last
        // rows, 30 and 329, are checked below. An offset wrong by a single row fails one of them.
        EXPECT_EQ(y[static_cast<size_t>(c.top - 1) * c.w + c.w / 2], 0) << "bar above";
        EXPECT_EQ(y[static_cast<size_t>(c.top + c.h) * c.w + c.w / 2], 0) << "bar below";
      }
      EXPECT_GT(y[static_cast<size_t>(c.top) * c.w + c.w / 2], 200) << "picture from its row";
      EXPECT_GT(y[static_cast<size_t>(c.top + c.h - 1) * c.w + c.w / 2], 200);
      break;
    }
  }
}

TEST(Playback, WithoutAFrameRatePicturesArePacedByTheirTimestamps) {
  // 0.9 pictures per second: the whole-number frame rate is 0, so each
  // picture waits on the wall clock for its time stamp (1.111 s apart).
  Instance in(test::MakeClip("slow_0.9fps_3frames.mp4",
                             "-f lavfi -i testsrc2=size=160x120:rate=9/10 -frames:v 3 -c:v libx264 "
                             "-pix_fmt yuv420p"));
  ASSERT_EQ(in.file->Open(), 1);
  ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 8000));
  in.file->Close();
  std::vector<RecordedEvent> firsts;  // the first delivery of each picture
  for (const auto& e : in.listener.Events()) {
    if (e.event != kEventPicture || e.width != 160) continue;
    // Pictures lie 1.111 s apart, longer than the repeat interval, so the same one arrives several
    // times in a row. Only a change of checksum starts a new entry, which keeps the time of first
    // delivery.
    if (firsts.empty() || firsts.back().crc != e.crc) firsts.push_back(e);
  }
  ASSERT_EQ(firsts.size(), 3u);
  for (size_t i = 1; i < firsts.size(); ++i) {
    auto gap =
        std::chrono::duration_cast<std::chrono::milliseconds>(firsts[i].at - firsts[i - 1].at);
    // Around the expected 1111 ms: little room for coming early, more for a busy machine coming
    // late.
    EXPECT_GE(gap.count(), 1050) << "picture " << i << " came before its time";
    EXPECT_LE(gap.count(), 1600) << "picture " << i << " came late";
  }
}

// A file declaring more than 2^31 ms (30 days): the duration reaches the
// host whole, in seconds and in milliseconds.
TEST(Playback, DurationsPast32BitsReachTheHostWhole) {
  // The third picture is moved to 2600000 s and lasts one second, so the file declares 2600001 s,
  // or 2600001000 ms, beyond the 2147483647 a signed 32-bit number can hold.
  Instance in(test::MakeClip("declares_30_days.mkv",
                             "-f lavfi -i testsrc2=size=64x48:rate=1 -frames:v 3 -vf "
                             "setpts='if(eq(N\\,2)\\,2600000/TB\\,N/TB)' -fps_mode passthrough "
                             "-c:v libx264 -pix_fmt yuv420p"));
  ASSERT_EQ(in.file->Open(), 1);
  int64_t position = 0, duration = 0;
  ASSERT_EQ(in.file->GetPositionEx(&position, &duration), 1);
  // Each call reports one less than the whole length in its own unit: a millisecond here, a second
  // in GetPosition below.
  EXPECT_EQ(duration, int64_t{2600001000} - 1);
  ASSERT_EQ(in.file->GetPosition(&position, &duration), 1);
  EXPECT_EQ(duration, int64_t{2600001} - 1);
  in.file->Close();
}

TEST(Playback, PauseRepeatsTheLastPictureAndResumeGoesOn) {
  Instance in(VideoOnlyClip());
  ASSERT_EQ(in.file->Open(), 1);
  ASSERT_TRUE(in.listener.WaitForCount(kEventPicture, 10, 5000));
  in.file->Pause();
  EXPECT_TRUE(in.file->IsPaused());
  // Taken after Pause returned. A picture already on its way may still be recorded at this index,
  // which is why the loop below starts one later.
  auto atPause = in.listener.Events().size();
  ASSERT_TRUE(
      in.listener.WaitUntil([&](const auto& ev) { return ev.size() >= atPause + 3; }, 3000));
  auto events = in.listener.Events();
  // Past the first repeat, every picture while paused is the same one.
  std::set<uint32_t> seen;
  // With atPause at 12 the wait ends at 15 events or more, so at least numbers 13 and 14 are
  // compared.
  for (size_t i = atPause + 1; i < events.size(); ++i) {
    if (events[i].event == kEventPicture) seen.insert(events[i].crc);
  }
  EXPECT_EQ(seen.size(), 1u);
  auto span = events.back().at - events[events.size() - 2].at;
  // Repeats come about every 500 ms; the last two events must be nearly that far apart, not at the
  // pace of playback.
  EXPECT_GE(span, std::chrono::milliseconds(400));
  EXPECT_EQ(in.file->Resume(), 1);
  EXPECT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 8000));
  bool logged = false;
  for (const auto& line : in.listener.LogLines()) logged |= line == "FFMediaFile Pause";
  EXPECT_TRUE(logged);
}

// Runs the same steps on an MP4 and on a transport stream: a seek in the middle of playback, then
// one back to the start after the end was reached.
TEST(Playback, SeeksDeliverPicturesFromTheTarget) {
  const std::string clips[] = {
      VideoOnlyClip(),
      test::MakeClip("video_only_320x240_2s.ts",
                     "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v mpeg2video -q:v 4 -g 10"),
  };
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip);
    Instance in(clip);
    std::mutex m;
    std::vector<int64_t> positions;  // position at each picture after the seek
    std::atomic<bool> seeked{false};
    in.listener.hook = [&](IMediaFile* f, const RecordedEvent& e) {
      if (e.event != kEventPicture || !seeked) return;
      int64_t p = 0, d = 0;
      // Asks the library from inside its own callback. The mutex is taken only after that call, so
      // it is never held while the library runs.
      f->GetPositionEx(&p, &d);
      std::lock_guard g(m);
      positions.push_back(p);
    };
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitForCount(kEventPicture, 5, 5000));
    // Raised before the seek, so that the first picture after it cannot be missed.
    seeked = true;
    EXPECT_EQ(in.file->SetPosEx(1000), 1);
    ASSERT_TRUE(test::WaitFor(
        [&] {
          std::lock_guard g(m);
          return positions.size() >= 3;
        },
        5000));
    {
      std::lock_guard g(m);
      // The first picture may lie up to 100 ms before the 1000 ms target and less than 400 ms
      // after it.
      EXPECT_GE(positions[0], 900) << "pictures come from near the target";
      EXPECT_LT(positions[0], 1400);
    }
    int64_t pos = 0, dur = 0;
    in.file->GetPositionEx(&pos, &dur);
    EXPECT_GT(dur, 1800);
    seeked = false;
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 8000));
    // At the end of the stream a seek to 0 restarts playback.
    EXPECT_EQ(in.file->SetPos(0), 1);
    ASSERT_TRUE(test::WaitFor(
        [&] {
          in.file->GetPositionEx(&pos, &dur);
          // At the end the position is near 2000 ms, so a value below 500 shows that playback went
          // back. A negative one does not count as a position.
          return pos < 500 && pos >= 0;
        },
        5000));
    // The listener's count runs on, so the second end makes it 2.
    ASSERT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 2, 8000));
    in.file->Close();
  }
}

// Queries the file first on an instance that is not open, then on an open one. The duration read
// after each query tells whether the instance was left in the state it was in before.
TEST(Playback, QueryFileInfoOnClosedAndOpenInstance) {
  std::string clip = test::MakeClip(
      "h264_aac_320x240_1s.mp4",
      "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
      "-t 1 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest");
  Instance in(clip);
  FileInfo info{};
  int audioOnly = -1;
  ASSERT_EQ(in.file->QueryFileInfo(0, &audioOnly, &info), 1);
  EXPECT_EQ(audioOnly, 0);
  EXPECT_EQ(info.width, 320);
  EXPECT_EQ(info.height, 240);
  // strnlen stops at the field's 32 bytes, so a name that fills it without a closing zero is still
  // read within bounds.
  EXPECT_STREQ(std::string(info.videoCodec, strnlen(info.videoCodec, 32)).c_str(), "h264");
  EXPECT_STREQ(std::string(info.audioCodec, strnlen(info.audioCodec, 32)).c_str(), "aac");
  EXPECT_EQ(info.fileSize, static_cast<int64_t>(std::filesystem::file_size(clip)));
  int64_t pos, dur;
  in.file->GetPositionEx(&pos, &dur);
  EXPECT_EQ(dur, -2) << "the probe closed the file again";
  ASSERT_EQ(in.file->Open(), 1);
  FileInfo again{};
  // The audio-only result may be left out: a null pointer is accepted for it.
  ASSERT_EQ(in.file->QueryFileInfo(0, nullptr, &again), 1);
  in.file->GetPositionEx(&pos, &dur);
  EXPECT_GT(dur, 500) << "an open instance stays open";
  // Starts at -1, so that the 0 expected below must have been written by Control.
  int64_t rotation = -1;
  EXPECT_EQ(in.file->Control(103, reinterpret_cast<intptr_t>(&rotation), 0), 1);
  EXPECT_EQ(rotation, 0);
  // A command that is not accepted returns 0, where an accepted one returns 1.
  EXPECT_EQ(in.file->Control(99, 0, 0), 0);
  in.file->Close();
}

// Covers a wrong extension, a missing file and a damaged stream. The first two make Open return 0
// but differ in their events; the third opens and must still come to its end.
TEST(Playback, BadFilesFailCleanly) {
  {
    std::string txt = test::WriteFixtureFile("notes.txt", "hello");
    Instance in(txt);
    EXPECT_EQ(in.file->Open(), 0);
    EXPECT_EQ(in.listener.Count(kEventOpenFailed), 0u) << "an unsupported extension is no 2053";
    const auto lines = in.listener.LogLines();
    ASSERT_EQ(lines.size(), 1u) << "but one log line says why";
    EXPECT_NE(lines[0].find("not a supported file type"), std::string::npos) << lines[0];
  }
  {
    Instance in("/nonexistent/dir/missing.mp4");
    EXPECT_EQ(in.file->Open(), 0);
    EXPECT_EQ(in.listener.Count(kEventOpenFailed), 1u);
    EXPECT_TRUE(in.file->IsOpen()) << "stays open until Close";
    bool named = false;
    for (const auto& l : in.listener.LogLines()) {
      named |= l.find("/nonexistent/dir/missing.mp4") != std::string::npos;
    }
    EXPECT_TRUE(named) << "the log line shows the path";
    in.file->Close();
    EXPECT_FALSE(in.file->IsOpen());
  }
  {
    // Truncated: the first half of a real clip.
    std::string clip =
        test::MakeClip("video_only_320x240_25fps_2s.ts",
                       "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v mpeg2video -g 10");
    std::string bytes;
    {
      std::ifstream f(clip, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::string half = bytes.substr(0, bytes.size() / 2);
    // Flips bits in every seventh byte of a 2000-byte stretch that begins a third of the way in.
    // The stream thus has damage in its middle as well as a cut end; the second bound keeps short
    // data in range.
    for (size_t i = half.size() / 3; i < half.size() / 3 + 2000 && i < half.size(); i += 7) {
      half[i] = static_cast<char>(half[i] ^ 0x5A);
    }
    Instance in(test::WriteFixtureFile("truncated_corrupted.ts", half));
    ASSERT_EQ(in.file->Open(), 1);
    // Damage may cost pictures, but the demuxing must go on to the end event and not hang.
    EXPECT_TRUE(in.listener.WaitForCount(kEventEndOfStream, 1, 10000));
    in.file->Close();
  }
}

// Each block leaves its instance in another state when it is destroyed: closed while paused after
// a second session, still playing, or never opened.
TEST(Playback, CloseReopenAndDestroyInAnyState) {
  std::string clip = VideoOnlyClip();
  {
    Instance in(clip);
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitForCount(kEventPicture, 3, 5000));
    in.file->Close();
    ASSERT_EQ(in.file->Open(), 1) << "open again after close";
    ASSERT_TRUE(in.listener.WaitForCount(kEventPicture, 8, 5000));
    in.file->Pause();
    in.file->Close();
  }
  {
    Instance in(clip);  // destroyed while playing, without Close
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitForCount(kEventPicture, 3, 5000));
  }
  {
    Instance in(clip, false);  // never opened
  }
}

TEST(Playback, ListenerMayCloseAndDestroyFromInsideItsCallback) {
  std::string clip = VideoOnlyClip();
  {
    Instance in(clip);
    std::atomic<bool> closed{false};
    in.listener.hook = [&](IMediaFile* sender, const RecordedEvent& e) {
      // exchange lets only the first picture close the instance; further events pass through
      // without calling it again.
      if (e.event == kEventPicture && !closed.exchange(true)) sender->Close();
    };
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(test::WaitFor([&] { return closed.load(); }, 5000));
    ASSERT_TRUE(test::WaitFor([&] { return !in.file->IsOpen(); }, 5000));
  }
  {
    // Held by hand and not through Instance, since the hook destroys the file itself. The listener
    // has to outlive the callback in which that happens, so it is deleted last.
    auto* listener = new RecordingListener();
    std::u16string path = test::ToU16(clip);
    CreateInstanceParams params{sizeof params, path.c_str(), listener};
    IMediaFile* file = Library().createEx(&params);
    std::atomic<bool> destroyed{false};
    listener->hook = [&](IMediaFile* sender, const RecordedEvent& e) {
      if (e.event == kEventPicture && !destroyed.exchange(true)) Library().destroy(sender);
    };
    ASSERT_EQ(file->Open(), 1);
    ASSERT_TRUE(test::WaitFor([&] { return destroyed.load(); }, 5000));
    size_t after = listener->Events().size();
    // Waits for something that must not happen, so a passing run spends the whole 300 ms here.
    EXPECT_FALSE(test::WaitFor([&] { return listener->Events().size() > after; }, 300))
        << "no event after destruction";
    delete listener;
  }
}

TEST(Playback, OpenFromInsideTheListenerIsRefusedAndTheHostCanOpenAfter) {
  Instance in(VideoOnlyClip());
  // -1 means not tried yet; the answer of Open replaces it, and the hook then leaves later
  // pictures alone.
  std::atomic<int> reopened{-1};
  in.listener.hook = [&](IMediaFile* sender, const RecordedEvent& e) {
    if (e.event == kEventPicture && reopened == -1) {
      sender->Close();
      reopened = sender->Open();
    }
  };
  ASSERT_EQ(in.file->Open(), 1);
  ASSERT_TRUE(test::WaitFor([&] { return reopened != -1; }, 5000));
  EXPECT_EQ(reopened, 0) << "the clock's own body is still running below the listener";
  ASSERT_TRUE(test::WaitFor([&] { return !in.file->IsOpen(); }, 2000));
  // Earlier pictures stay in the count, so the second session has to add ten of its own.
  const size_t before = in.listener.Count(kEventPicture);
  ASSERT_EQ(in.file->Open(), 1);
  EXPECT_TRUE(in.listener.WaitForCount(kEventPicture, before + 10, 5000));
  in.file->Close();
}

// A listener that blocks past the 5000 ms stop: Close returns after it, the
// blocked body still reads its picture safely (ASan), and a later Open plays.
TEST(Playback, ListenerBlockingDuringCloseIsNotFreedUnder) {
  Instance in(VideoOnlyClip());
  std::atomic<bool> blocking{false};
  std::atomic<bool> done{false};
  std::atomic<uint32_t> crcAfter{0}, crcAtEntry{0};
  in.listener.hook = [&](IMediaFile*, const RecordedEvent& e) {
    if (e.event == kEventPicture && e.width == 320 && !blocking.exchange(true)) {
      crcAtEntry = e.crc;
      std::this_thread::sleep_for(std::chrono::milliseconds(6500));
      // The library's own buffer, read after Close has returned.
      const auto* info = reinterpret_cast<const PictureInfo*>(e.param1);
      crcAfter = test::Crc32(info->data, static_cast<size_t>(info->size));
      // Set last, so a test that sees done also sees the checksum stored before it.
      done = true;
    }
  };
  in.listener.keepPictures = true;
  ASSERT_EQ(in.file->Open(), 1);
  // Close must begin while the callback is asleep; otherwise there would be no blocked body to
  // wait for.
  ASSERT_TRUE(test::WaitFor([&] { return blocking.load(); }, 5000));
  const auto start = std::chrono::steady_clock::now();
  in.file->Close();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(done) << "Close waited for the listener";
  // Close gives up after about 5000 ms and the listener wakes at 6500, so returning before 5800
  // leaves a clear gap in which done is still false.
  EXPECT_LT(took, std::chrono::milliseconds(5800));
  EXPECT_FALSE(in.file->IsOpen());
  ASSERT_TRUE(test::WaitFor([&] { return done.load(); }, 5000));
  EXPECT_EQ(crcAfter, crcAtEntry) << "the picture changed under the listener";
  const size_t before = in.listener.Count(kEventPicture);
  // Retried, because done is set while the callback is still returning, and Open answers 0 until
  // the clock's body has left it.
  ASSERT_TRUE(test::WaitFor([&] { return in.file->Open() == 1; }, 3000));
  EXPECT_TRUE(in.listener.WaitForCount(kEventPicture, before + 5, 5000));
  in.file->Close();
}

// The record's first field gives its size, which decides what the library may read. Too small a
// size, a missing path and a missing listener each give null; a larger size is accepted.
TEST(Exports, CreateInstanceExChecksItsRecord) {
  RecordingListener listener;
  std::u16string path = u"/tmp/x.mp4";
  const auto& lib = Library();
  EXPECT_EQ(lib.createEx(nullptr), nullptr);
  CreateInstanceParams pathOnly{static_cast<uint32_t>(offsetof(CreateInstanceParams, listener)),
                                path.c_str(), &listener};
  EXPECT_EQ(lib.createEx(&pathOnly), nullptr) << "a size that does not reach listener";
  // Four bytes into the field: on a 64-bit platform that covers only half of the pointer.
  CreateInstanceParams partial{static_cast<uint32_t>(offsetof(CreateInstanceParams, listener) + 4),
                               path.c_str(), &listener};
  EXPECT_EQ(lib.createEx(&partial), nullptr) << "half a pointer is no pointer";
  CreateInstanceParams noPath{sizeof(CreateInstanceParams), nullptr, &listener};
  EXPECT_EQ(lib.createEx(&noPath), nullptr);
  CreateInstanceParams noListener{sizeof(CreateInstanceParams), path.c_str(), nullptr};
  EXPECT_EQ(lib.createEx(&noListener), nullptr);
  // The 64 bytes claimed beyond the record do not exist, so the library must not read them.
  CreateInstanceParams full{sizeof(CreateInstanceParams) + 64, path.c_str(), &listener};
  IMediaFile* a = lib.createEx(&full);
  EXPECT_NE(a, nullptr);
  // Unlike createEx, the plain create accepts a null listener.
  IMediaFile* b = lib.create(path.c_str(), nullptr);
  EXPECT_NE(b, nullptr);
  lib.destroy(a);
  lib.destroy(b);
  lib.destroy(nullptr);
  EXPECT_TRUE(listener.Events().empty()) << "never opened: no event";
}

// A line raised inside an operation goes to the instance operated on,
// whichever lies first in memory (lines with no instance behind them, which
// a host cannot raise, go to the first: see the registry's own test).
TEST(Logging, LinesGoToTheirOwnInstanceWhicheverLiesFirst) {
  RecordingListener first, second;
  std::u16string missing = u"/nonexistent/a.mp4";
  const auto& lib = Library();
  IMediaFile* a = lib.create(missing.c_str(), &first);
  IMediaFile* b = lib.create(missing.c_str(), &second);
  // Which instance lies lower is up to the allocator, so the pair is sorted by address and the
  // listeners are picked by the same comparison.
  IMediaFile* low = a < b ? a : b;
  IMediaFile* high = a < b ? b : a;
  RecordingListener& lowListener = a < b ? first : second;
  RecordingListener& highListener = a < b ? second : first;
  high->Pause();  // logs "FFMediaFile Pause" inside the higher one's operation
  ASSERT_EQ(highListener.LogLines().size(), 1u);
  EXPECT_EQ(highListener.LogLines()[0], "FFMediaFile Pause");
  EXPECT_EQ(highListener.Events()[0].param1, 0) << "level 0";
  EXPECT_TRUE(lowListener.LogLines().empty()) << "another instance's line";
  low->Pause();
  // The same check the other way round: the lower one's line reaches its own listener, and the
  // higher one's count stays at 1.
  EXPECT_EQ(lowListener.LogLines().size(), 1u);
  EXPECT_EQ(highListener.LogLines().size(), 1u);
  lib.destroy(low);
  // With the lower instance gone, the higher one's lines must still reach their own listener.
  high->Pause();
  EXPECT_EQ(highListener.LogLines().size(), 2u);
  lib.destroy(high);
}

}  // namespace
}  // namespace zorvex
