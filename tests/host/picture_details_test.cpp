// SPDX-License-Identifier: LGPL-2.1-or-later
// CreateInstanceParams::pictureDetails: event 2049's second parameter tells
// the picture's own time, index, repeat flag, the stream's rate, colour and
// shape, as ffprobe sees the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::MakeClip;

// Upper bound for a wait, reached only when something has gone wrong, since the waits return as
// soon as their condition holds.
constexpr int kDeadlineMs = 15000;

// OnEvent fills the fields and the getters hand out copies, all under one mutex, so a test can
// read while playback still delivers. Pictures are counted apart from their details so that an
// event whose second parameter was 0 shows up as a difference between the two.
class DetailsListener : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t, intptr_t p2, intptr_t, intptr_t) override {
    std::lock_guard g(lock);
    if (event == kEventPicture) {
      ++pictures;
      if (p2 != 0) {
        const auto* d = reinterpret_cast<const PictureDetails*>(p2);
        EXPECT_GE(d->size, sizeof(PictureDetails));
        // Stored by value, so the test never depends on the pointer staying valid once the
        // callback has returned.
        details.push_back(*d);
        if (ended && d->repeat) ++repeatsAfterEnd;
      }
    } else if (event == kEventEndOfStream) {
      ended = true;
    }
    // Every event wakes the waiter, not just pictures, because the end event alone can satisfy its
    // condition when no details came.
    cv.notify_all();
    return 0;
  }
  // True also when the stream ended without any details, so that a run lacking them fails at once
  // in the caller's checks instead of using up the deadline. The result alone is therefore no
  // proof of a repeat.
  bool WaitForRepeatAfterEnd() {
    std::unique_lock g(lock);
    return cv.wait_for(g, std::chrono::milliseconds(kDeadlineMs),
                       [&] { return repeatsAfterEnd > 0 || (ended && details.empty()); });
  }
  std::vector<PictureDetails> Details() {
    std::lock_guard g(lock);
    return details;
  }
  size_t Pictures() {
    std::lock_guard g(lock);
    return pictures;
  }

 private:
  std::mutex lock;
  std::condition_variable cv;
  std::vector<PictureDetails> details;  // guarded by lock
  size_t pictures = 0;                  // guarded by lock
  bool ended = false;                   // guarded by lock
  int repeatsAfterEnd = 0;              // guarded by lock
};

// The destructor's body destroys the file while listener and path are still alive, as members go
// only after it. Events raised during destruction thus still find their listener.
struct DetailsInstance {
  DetailsListener listener;
  std::u16string path;
  IMediaFile* file = nullptr;
  DetailsInstance(const std::string& utf8, int32_t pictureDetails) : path(test::ToU16(utf8)) {
    file = test::CreateWith(path, &listener,
                            [&](CreateInstanceParams& p) { p.pictureDetails = pictureDetails; });
  }
  ~DetailsInstance() { test::Library().destroy(file); }
};

// Runs ffprobe through the shell and returns what it prints for the first video stream. The path
// stands in single quotes, so it must not contain one. Errors are discarded and the exit status is
// not looked at: a failure shows as missing output, which the callers' own checks catch.
std::string Ffprobe(const std::string& args, const std::string& file) {
  const std::string line =
      "ffprobe -v error -select_streams v:0 " + args + " -of csv=p=0 '" + file + "' 2>/dev/null";
  std::string out;
  if (FILE* p = popen(line.c_str(), "r")) {
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
    pclose(p);
  }
  return out;
}

// One line per decoded frame, in display order, so the position in the result is the picture's
// index: "0.000000\n0.040000\n" gives {0.0, 0.04}, and picture 1 is due at 40 ms.
std::vector<double> PtsTimes(const std::string& file) {
  std::vector<double> times;
  const std::string out = Ffprobe("-show_entries frame=pts_time", file);
  for (size_t at = 0; at < out.size();) {
    const size_t end = out.find('\n', at);
    // Without a final newline, end is npos and substr takes the rest of the text; the break below
    // then ends the loop.
    const std::string line = out.substr(at, end == std::string::npos ? end : end - at);
    if (!line.empty()) times.push_back(std::atof(line.c_str()));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return times;
}

struct Clip {
  const char* what;
  std::string path;
  int rateNum, rateDen;  // 0: variable, any positive rate
};

TEST(PictureDetails, TimesIndicesAndRatesMatchFfprobe) {
  // B-frames make the order of decoding differ from the order of display, so times and indices
  // must follow the latter.
  const std::string x264 = "-c:v libx264 -bf 2 -pix_fmt yuv420p";
  const Clip clips[] = {
      {"25 fps", MakeClip("details_25.mp4", "-f lavfi -i testsrc=s=160x120:r=25:d=1.2 " + x264), 25,
       1},
      {"24 fps", MakeClip("details_24.mp4", "-f lavfi -i testsrc=s=160x120:r=24:d=1.2 " + x264), 24,
       1},
      {"30000/1001",
       MakeClip("details_2997.mp4", "-f lavfi -i testsrc=s=160x120:r=30000/1001:d=1.2 " + x264),
       30000, 1001},
      // 25 pictures a second, then 12.5 from the 15th on.
      {"variable rate",
       MakeClip("details_vfr.mkv",
                "-f lavfi -i testsrc=s=160x120:r=25:d=1.2 -vf "
                "setpts='if(lt(N\\,15)\\,N*0.04\\,0.6+(N-15)*0.08)/TB' -fps_mode vfr -c:v ffv1"),
       0, 0},
  };
  for (const Clip& c : clips) {
    SCOPED_TRACE(c.what);
    const std::vector<double> pts = PtsTimes(c.path);
    ASSERT_GE(pts.size(), 25u);
    DetailsInstance in(c.path, 1);
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitForRepeatAfterEnd()) << "no end, or no repeat after it";
    // Closed before the results are read: Details and Pictures lock separately, and a picture
    // arriving between the two calls would make their counts differ.
    in.file->Close();
    const std::vector<PictureDetails> seen = in.listener.Details();
    ASSERT_EQ(seen.size(), in.listener.Pictures()) << "every picture has its details";
    int64_t last = -1;
    size_t fresh = 0;
    for (const PictureDetails& d : seen) {
      if (d.index < 0) {
        EXPECT_EQ(d.repeat, 1) << "the stand-in is no new picture";
        continue;
      }
      ASSERT_LT(static_cast<size_t>(d.index), pts.size());
      // One millisecond covers rounding to whole ones: at 30000/1001 picture 1 is due at 33.37 ms,
      // so 33 and 34 both pass.
      EXPECT_NEAR(static_cast<double>(d.timeMs), pts[static_cast<size_t>(d.index)] * 1000.0, 1.0)
          << "picture " << d.index;
      if (d.repeat) {
        // A repeat before the first new picture fails here too, since last is still -1.
        EXPECT_EQ(d.index, last) << "a repeat shows the last picture again";
        continue;
      }
      // Greater, not exactly one more: a dropped picture leaves a gap in the indices.
      EXPECT_GT(d.index, last) << "pictures in order, each once";
      last = d.index;
      // Repeats never get here, so the final check weighs new pictures alone: of 30 probed, at
      // least 24 must have come.
      ++fresh;
      if (c.rateNum > 0) {
        EXPECT_EQ(d.frameRateNum, c.rateNum);
        EXPECT_EQ(d.frameRateDen, c.rateDen);
      } else {
        EXPECT_GT(d.frameRateNum, 0);
        EXPECT_GT(d.frameRateDen, 0);
      }
      EXPECT_EQ(d.rotation, 0);
      EXPECT_EQ(d.sampleAspectNum, 1);
      EXPECT_EQ(d.sampleAspectDen, 1);
      // 160 x 120 with square pixels, divided by the common factor 40, is 4:3.
      EXPECT_EQ(d.displayAspectNum, 4);
      EXPECT_EQ(d.displayAspectDen, 3);
    }
    EXPECT_EQ(last, static_cast<int64_t>(pts.size()) - 1) << "the last picture came";
    // Late pictures may be dropped, not many on such a small clip.
    EXPECT_GE(fresh * 10, pts.size() * 8);
  }
}

// The delivered colour is checked against the cases' numbers, where 1 goes with bt709 and 6 with
// smpte170m. The stream's range and the delivered range are listed apart because conversion may
// change the range while the matrix stays.
TEST(PictureDetails, ColourIsThatOfTheDeliveredBytes) {
  const struct {
    const char* what;
    std::string path;
    int matrix, range;  // what the details say
    const char* probedMatrix;
    const char* probedRange;  // what ffprobe says of the stream
  } clips[] = {
      {"BT.709 limited",
       MakeClip("details_709_tv.mp4",
                "-f lavfi -i testsrc=s=160x120:r=25:d=0.4 -c:v libx264 -pix_fmt yuv420p "
                "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"),
       1, 1, "bt709", "tv"},
      {"BT.601 limited",
       MakeClip("details_601_tv.mp4",
                "-f lavfi -i testsrc=s=160x120:r=25:d=0.4 -c:v libx264 -pix_fmt yuv420p "
                "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m "
                "-color_range tv"),
       6, 1, "smpte170m", "tv"},
      // Full range comes out of the decoder as YUVJ420P and is converted to
      // limited range on the way: the bytes are limited.
      {"BT.709 full, converted",
       MakeClip("details_709_pc.mp4",
                "-f lavfi -i testsrc=s=160x120:r=25:d=0.4 -c:v libx264 -pix_fmt yuvj420p "
                "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range pc"),
       1, 1, "bt709", "pc"},
  };
  for (const auto& c : clips) {
    SCOPED_TRACE(c.what);
    // Makes sure the clip really carries the tags before the library is judged by them. ffprobe
    // prints the fields in its own order, range first, whatever order was asked for: "tv,bt709".
    EXPECT_EQ(Ffprobe("-show_entries stream=color_space,color_range", c.path),
              std::string(c.probedRange) + "," + c.probedMatrix + "\n");
    DetailsInstance in(c.path, 1);
    ASSERT_EQ(in.file->Open(), 1);
    ASSERT_TRUE(in.listener.WaitForRepeatAfterEnd());
    in.file->Close();
    size_t checked = 0;
    for (const PictureDetails& d : in.listener.Details()) {
      if (d.index < 0) continue;
      EXPECT_EQ(d.colorMatrix, c.matrix);
      EXPECT_EQ(d.colorRange, c.range);
      // Each clip is tagged with the same standard for matrix, primaries and transfer, so the
      // matrix decides all three.
      EXPECT_EQ(d.colorPrimaries, c.matrix == 6 ? 6 : 1);
      EXPECT_EQ(d.colorTransfer, c.matrix == 6 ? 6 : 1);
      ++checked;
    }
    // Keeps the loop from passing with nothing checked. The clip has 10 pictures, and repeats
    // count here as well.
    EXPECT_GT(checked, 5u);
  }
}

TEST(PictureDetails, WithoutTheFieldTheSecondParameterStaysZero) {
  DetailsInstance in(MakeClip("details_25.mp4",
                              "-f lavfi -i testsrc=s=160x120:r=25:d=1.2 "
                              "-c:v libx264 -bf 2 -pix_fmt yuv420p"),
                     0);
  ASSERT_EQ(in.file->Open(), 1);
  // Waits for pictures first, so that the empty list below means details were withheld and not
  // that nothing played.
  ASSERT_TRUE(test::WaitFor([&] { return in.listener.Pictures() > 10; }, kDeadlineMs));
  in.file->Close();
  EXPECT_TRUE(in.listener.Details().empty());
}

}  // namespace
}  // namespace zorvex
