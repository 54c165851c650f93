// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/demuxer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "runtime/instance_registry.h"
#include "subtitles/presentation/overlay.h"
#include "tests/imageconv/page_guarded_buffer.h"
#include "tests/support/demuxer_peer.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

using test::MakeClip;
using test::ToU16;
using test::WaitFor;

// Runs real Demuxer instances over small generated clips and checks what they deliver. A Recorder
// stands in as the listener: its callbacks store pictures, sound, log text and event counts, while
// its atomic switches let a test refuse data or delay the end of the stream. Playback joins one
// Demuxer to one Recorder, and a test then calls Start, polls with WaitFor and inspects the
// records. The setup tests mostly skip the thread: they call Init and read the getters or the
// internal state through test::StateOf. The CopyPicture tests need no Demuxer at all.
constexpr int kDeadlineMs = 10000;

// Records everything the Demuxer hands over; accepts all unless told not to.
class Recorder : public DemuxerInterface {
 public:
  ~Recorder() override {
    // The recorder owns the overlays handed to OnSubtitle and gives them back here, so a pointer
    // taken from the list is dead once the recorder is gone.
    for (SubtitleOverlay* o : overlays) ReleaseOverlay(o);
  }

  // Returning the full size tells the caller that the whole picture was taken. The pixels are
  // copied into one buffer that the next picture overwrites, so LastPicture shows just the latest,
  // while sizes and times are kept for all.
  int OnVideoFrame(const uint8_t* data, int size, int width, int height, int pixelFormat,
                   double pts) override {
    std::lock_guard g(mutex);
    pictures.push_back({pts, width, height, pixelFormat, size});
    lastPicture.assign(data, data + size);
    // Counted after the record is stored and under the same lock, so a test that sees the count
    // reach N finds N records unless ClearRecords ran. The counter is atomic because CanAcceptData
    // and the tests read it without the mutex.
    ++pictureCount;
    return size;
  }
  int OnAudioFrame(const uint8_t* data, int size, int sampleRate, int channels,
                   double pts) override {
    std::lock_guard g(mutex);
    if (size > 0 && data == nullptr) badAudio = true;
    audio.push_back({pts, sampleRate, channels, size});
    audioBytes += size;
    return size;
  }
  void OnSubtitle(SubtitleOverlay* overlay) override {
    std::lock_guard g(mutex);
    overlays.push_back(overlay);
    ++overlayCount;
  }
  void OnDemuxerClosed() override { ++closed; }
  // Counts the question even when the answer is no. A rising count is how the tests know that the
  // thread is still polling while it is refused.
  bool CanAcceptData(double, int) override {
    ++asks;
    return accept && pictureCount < acceptLimit;
  }
  // Code 5 counts as an end of stream. Codes 2 and 3 carry a pointer to UTF-16 text in value,
  // which is converted to an own string during the call. Other codes are ignored.
  void OnDemuxerEvent(int code, intptr_t value, int64_t) override {
    if (code == 5) {
      ++ends;
    } else if (code == 2 || code == 3) {
      std::lock_guard g(mutex);
      logs.push_back(test::ToUtf8(reinterpret_cast<const char16_t*>(value)));
    }
  }
  bool AcceptsTimestamp(double) override { return true; }
  // Like CanAcceptData it counts the question, so a test can tell that the thread reached the end
  // and is waiting for this answer.
  bool IsDrained() override {
    ++drainAsks;
    return drained;
  }

  struct Picture {
    double pts;
    int width, height, format, size;
  };
  struct Block {
    double pts;
    int rate, channels, size;
  };

  // The getters return copies made under the mutex, so a test can walk the result while the
  // demuxer thread goes on adding records.
  std::vector<Picture> Pictures() {
    std::lock_guard g(mutex);
    return pictures;
  }
  std::vector<Block> Audio() {
    std::lock_guard g(mutex);
    return audio;
  }
  std::vector<std::string> Logs() {
    std::lock_guard g(mutex);
    return logs;
  }
  std::vector<uint8_t> LastPicture() {
    std::lock_guard g(mutex);
    return lastPicture;
  }
  int64_t AudioBytes() {
    std::lock_guard g(mutex);
    return audioBytes;
  }
  // Empties the records but leaves the counters alone: pictureCount and ends keep running. After a
  // replay a test must therefore wait for the second end, not the first.
  void ClearRecords() {
    std::lock_guard g(mutex);
    pictures.clear();
    audio.clear();
    audioBytes = 0;
  }

  std::atomic<bool> accept{true};
  // The start value is far above any clip's picture count, so by default it limits nothing.
  std::atomic<int> acceptLimit{1 << 30};  // refuse once this many pictures came
  std::atomic<bool> drained{true};
  std::atomic<int> asks{0};
  std::atomic<int> drainAsks{0};
  std::atomic<int> ends{0};
  std::atomic<int> closed{0};
  std::atomic<int> pictureCount{0};
  std::atomic<int> overlayCount{0};
  bool badAudio = false;                   // guarded by mutex
  std::vector<SubtitleOverlay*> overlays;  // guarded by mutex

 private:
  std::mutex mutex;
  std::vector<Picture> pictures;  // guarded by mutex
  std::vector<Block> audio;       // guarded by mutex
  std::vector<std::string> logs;  // guarded by mutex
  std::vector<uint8_t> lastPicture;
  int64_t audioBytes = 0;
};

// Registers a recorder for log lines for the duration of a test.
class LogCapture {
 public:
  LogCapture() { RegisterInstance(&recorder); }
  ~LogCapture() { UnregisterInstance(&recorder); }
  std::vector<std::string> Lines() { return recorder.Logs(); }
  Recorder recorder;
};

// Two seconds at 25 fps give 50 pictures, 0.04 s apart. The option -g 10 puts a key frame at least
// every 10 pictures, or 0.4 s, and the seek tests derive their bounds from that.
std::string H264Aac() {
  return MakeClip("demux_h264_aac.mp4",
                  "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                  "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
                  "-c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}
std::string VideoOnly() {
  return MakeClip("demux_video_only.mkv",
                  "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264 -g 10 "
                  "-pix_fmt yuv420p");
}
// Same streams as H264Aac in a transport stream. The container alone makes the Demuxer seek by
// bytes instead of by time.
std::string H264AacTs() {
  return MakeClip("demux_h264_aac.ts",
                  "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                  "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
                  "-c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac -ac 2 -shortest");
}
// One red picture beside two seconds of sound: a cover-like still at 1/1000 fps.
std::string StillWithSound() {
  return MakeClip("demux_still_sound.mkv",
                  "-f lavfi -i sine=frequency=440:duration=2 "
                  "-f lavfi -i color=c=red:s=64x64:r=1/1000:d=1000 "
                  "-map 0:a -map 1:v -frames:v 1 -c:v mjpeg -c:a aac");
}

// Drives a Demuxer on its own thread, stopping it before the recorder goes.
struct Playback {
  // Members are destroyed in reverse order, so the recorder would go before the demuxer. The
  // destructor body therefore has to stop the thread first, while its listener is still alive.
  Demuxer demuxer;
  Recorder recorder;
  explicit Playback(const std::string& path) {
    // A constructor cannot use ASSERT, so a failed Init is recorded as a test failure and the test
    // carries on to its own checks.
    EXPECT_EQ(demuxer.Init(ToU16(path)), 0) << path;
    demuxer.listener = &recorder;
  }
  ~Playback() {
    demuxer.Stop();
    demuxer.UnInit();
  }
  // The recorder's count of ends is cumulative. A test that seeks back and plays again passes 2 to
  // wait for the second end; with 1 it would return at once.
  bool PlayToEnd(int ends = 1) {
    return WaitFor([&] { return recorder.ends >= ends; }, kDeadlineMs);
  }
};

TEST(DemuxerSetup, OpeningFailuresReportThePath) {
  LogCapture log;
  Demuxer d;
  // An empty path is refused without a log line, unlike the missing file below, which leaves
  // exactly one.
  EXPECT_EQ(d.Init(u""), -1);
  EXPECT_TRUE(log.Lines().empty());

  const std::string missing = std::string(ZORVEX_TEST_FIXTURE_DIR) + "/no such file.mp4";
  EXPECT_EQ(d.Init(ToU16(missing)), -1);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "Demuxer::Init: Could not open input file extension: " + missing);

  // Plain text is no media: either opening or probing says so, with the path.
  const std::string text = test::WriteFixtureFile("demux_notes.dat", "hello world\nthis is text\n");
  EXPECT_EQ(d.Init(ToU16(text)), -1);
  ASSERT_EQ(log.Lines().size(), 2u);
  const std::string line = log.Lines()[1];
  // rfind with position 0 matches at the very start or not at all, so this is a prefix test. Which
  // of the two messages comes depends on whether FFmpeg gives up while opening or while probing.
  EXPECT_TRUE(line == "Demuxer::Init: Could not open input file extension: " + text ||
              line.rfind("avformat_find_stream_info error: ", 0) == 0)
      << line;
  EXPECT_NE(line.find(text), std::string::npos) << line;
  EXPECT_FALSE(d.IsOpened());
}

TEST(DemuxerSetup, AFileWithOnlySubtitlesFailsSilently) {
  const std::string srt =
      test::WriteFixtureFile("demux_only_subs.srt", "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n");
  const std::string mkv = MakeClip("demux_only_subs.mkv", "-i '" + srt + "' -c:s srt");
  // The same subtitle is tried as a bare text file and inside Matroska. Both must fail without a
  // log line, and GetMediaInfo must then find nothing open.
  for (const std::string& path : {srt, mkv}) {
    LogCapture log;
    Demuxer d;
    EXPECT_EQ(d.Init(ToU16(path)), -1) << path;
    // The message after << is evaluated only if the check fails, so Lines()[0] is not read while
    // the list is empty.
    EXPECT_TRUE(log.Lines().empty()) << path << ": " << log.Lines()[0];
    MediaInfo info;
    EXPECT_EQ(d.GetMediaInfo(&info), -1);
  }
}

TEST(DemuxerSetup, PathsLongerThanTheBufferDoNotOpen) {
  // A real file reached through a path of more than 1,023 bytes.
  std::string dir = test::FreshDir("demux_long_path");
  std::string path = dir;
  // Each step adds 101 bytes, so the directory ends at 1,000 bytes or more and the file name adds
  // another 205. Single names stay below the usual 255-byte limit of file systems; it is the whole
  // path that is too long.
  while (path.size() < 1000) {
    path += "/" + std::string(100, 'd');
  }
  std::filesystem::create_directories(path);
  std::string file = path + "/" + std::string(200, 'f') + ".mp4";
  std::filesystem::copy_file(H264Aac(), file);
  ASSERT_GT(file.size(), kMaxPathBytes);
  LogCapture log;
  Demuxer d;
  EXPECT_EQ(d.Init(ToU16(file)), -1);
  ASSERT_EQ(log.Lines().size(), 1u);
  // Only the start of the message is compared; how much of the long path it repeats is left open.
  EXPECT_EQ(log.Lines()[0].rfind("Demuxer::Init: Could not open input file extension: ", 0), 0u);
  std::filesystem::remove_all(dir);
}

TEST(DemuxerSetup, MediaAndFileInformation) {
  const std::string path = H264Aac();
  Demuxer d;
  MediaInfo info;
  FileInfo file;
  EXPECT_EQ(d.GetMediaInfo(nullptr), -1);
  // A stale value shows that GetMediaInfo clears the struct even when it returns -1: the 7 must
  // come back as 0.
  info.width = 7;
  EXPECT_EQ(d.GetMediaInfo(&info), -1);
  EXPECT_EQ(info.width, 0);
  EXPECT_EQ(d.GetFileInfo(&file), -1);

  ASSERT_EQ(d.Init(ToU16(path)), 0);
  ASSERT_EQ(d.GetMediaInfo(&info), 0);
  EXPECT_EQ(info.width, 160);
  EXPECT_EQ(info.height, 120);
  EXPECT_EQ(info.frameRate, 25);
  EXPECT_EQ(info.rotation, 0);
  EXPECT_EQ(info.sampleRate, 44100);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.startTime, 0);
  EXPECT_EQ(info.startTimeMs, 0);

  ASSERT_EQ(d.GetFileInfo(&file), 0);
  EXPECT_EQ(file.width, 160);
  EXPECT_EQ(file.height, 120);
  EXPECT_STREQ(file.videoCodec, "h264");
  EXPECT_STREQ(file.audioCodec, "aac");
  EXPECT_EQ(file.fileSize, static_cast<int64_t>(std::filesystem::file_size(path)));

  EXPECT_EQ(d.GetDuration(), 2);
  // The sound is coded in blocks of 1,024 samples, about 23 ms at 44.1 kHz, so the length in
  // milliseconds need not be exactly 2000.
  EXPECT_NEAR(static_cast<double>(d.GetDurationMs()), 2000.0, 60.0);
  EXPECT_TRUE(d.HasVideo());
  EXPECT_TRUE(d.HasAudio());
  EXPECT_FALSE(d.IsVideoOnly());
  EXPECT_FALSE(d.IsAudioDriven());
  EXPECT_DOUBLE_EQ(d.GetFrameRate(), 25.0);
  EXPECT_EQ(test::StateOf(d).seekByBytes, 0);
  EXPECT_EQ(test::StateOf(d).targetRate, 44100);
  EXPECT_EQ(test::StateOf(d).targetChannels, 2);
  EXPECT_EQ(test::StateOf(d).targetLayout, static_cast<uint64_t>(AV_CH_LAYOUT_STEREO));

  // Capturing starts here, so the two lines expected below can come only from the two duration
  // getters. The second UnInit must succeed and stay silent as well.
  LogCapture log;
  EXPECT_EQ(d.UnInit(), 0);
  EXPECT_EQ(d.UnInit(), 0);
  EXPECT_EQ(test::StateOf(d).context, nullptr);
  EXPECT_EQ(test::StateOf(d).pictureBuffer, nullptr);
  EXPECT_EQ(d.GetDuration(), -1);
  EXPECT_EQ(d.GetDurationMs(), -1);
  ASSERT_EQ(log.Lines().size(), 2u);
  EXPECT_EQ(log.Lines()[0], "Demuxer::GetDuration error: av->context is null");
  EXPECT_EQ(d.GetMediaInfo(&info), -1);
}

TEST(DemuxerSetup, StreamShapes) {
  const std::string mp3 =
      MakeClip("demux_22k.mp3",
               "-f lavfi -i sine=frequency=300:sample_rate=22050:duration=2 -c:a libmp3lame");
  const std::string ac3 = MakeClip(
      "demux_51.ac3", "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=2 -ac 6 -c:a ac3");
  // One row per shape: the file, the four flags, then the numbers. A missing stream is expected to
  // report 0 for its fields, as with the sample rate and channels of the video-only clip.
  struct Case {
    std::string path;
    bool video, audio, videoOnly, audioDriven;
    int width, frameRate, sampleRate, channels, seekByBytes;
  } cases[] = {
      {VideoOnly(), true, false, true, false, 160, 25, 0, 0, 0},
      {mp3, false, true, false, true, 0, 0, 22050, 1, 0},
      {ac3, false, true, false, true, 0, 0, 48000, 6, 0},
      // 1/1000 fps beside sound is paced by the sound; frameRate truncates to 0.
      {StillWithSound(), true, true, false, true, 64, 0, 44100, 1, 0},
      {H264AacTs(), true, true, false, false, 160, 25, 44100, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Demuxer d;
    ASSERT_EQ(d.Init(ToU16(c.path)), 0);
    MediaInfo info;
    ASSERT_EQ(d.GetMediaInfo(&info), 0);
    EXPECT_EQ(d.HasVideo(), c.video);
    EXPECT_EQ(d.HasAudio(), c.audio);
    EXPECT_EQ(d.IsVideoOnly(), c.videoOnly);
    EXPECT_EQ(d.IsAudioDriven(), c.audioDriven);
    EXPECT_EQ(test::StateOf(d).audioDriven, c.audioDriven);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.frameRate, c.frameRate);
    EXPECT_EQ(info.sampleRate, c.sampleRate);
    EXPECT_EQ(info.channels, c.channels);
    // Among these files just the transport stream seeks by bytes; the raw MP3 and AC-3 files seek
    // by time.
    EXPECT_EQ(test::StateOf(d).seekByBytes, c.seekByBytes);
    if (!c.video) {
      EXPECT_EQ(info.height, 0);
      EXPECT_EQ(info.rotation, 0);
    }
    EXPECT_EQ(d.UnInit(), 0);
  }
}

TEST(DemuxerSetup, FiveOneKeepsItsLayoutUntilForcedToStereo) {
  const std::string ac3 = MakeClip(
      "demux_51.ac3", "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=2 -ac 6 -c:a ac3");
  Demuxer d;
  ASSERT_EQ(d.Init(ToU16(ac3)), 0);
  EXPECT_EQ(test::StateOf(d).targetChannels, 6);
  EXPECT_EQ(test::StateOf(d).targetLayout, static_cast<uint64_t>(AV_CH_LAYOUT_5POINT1));
  // Forcing stereo rewrites the source description as well as the target, so both must read 2
  // channels afterwards, although the file holds 6.
  d.ForceStereoOutput();
  EXPECT_EQ(test::StateOf(d).targetChannels, 2);
  EXPECT_EQ(test::StateOf(d).sourceChannels, 2);
  EXPECT_EQ(test::StateOf(d).targetLayout, static_cast<uint64_t>(AV_CH_LAYOUT_STEREO));
  EXPECT_EQ(test::StateOf(d).sourceLayout, static_cast<uint64_t>(AV_CH_LAYOUT_STEREO));
}

TEST(DemuxerSetup, Rotation) {
  const std::string base = VideoOnly();
  // The "rotate" tag of a Matroska track, and an MP4 track's display matrix.
  const std::string tagged =
      MakeClip("demux_rotate_tag.mkv", "-i '" + base + "' -c copy -metadata:s:v ROTATE=90");
  // This ffmpeg writes its rotate override with the matrix's sign, so "270"
  // gives a track that its own player turns a quarter clockwise: code 1.
  const std::string matrix =
      MakeClip("demux_rotate_matrix.mp4", "-i '" + base + "' -c copy -metadata:s:v rotate=270");
  {
    Demuxer d;
    ASSERT_EQ(d.Init(ToU16(tagged)), 0);
    MediaInfo info;
    ASSERT_EQ(d.GetMediaInfo(&info), 0);
    EXPECT_EQ(info.rotation, 1);
  }
  {
    Demuxer d;
    ASSERT_EQ(d.Init(ToU16(matrix)), 0);
    EXPECT_EQ(d.GetRotation(test::StateOf(d).videoStream), 1);
  }
  Demuxer d;
  ASSERT_EQ(d.Init(ToU16(base)), 0);
  AVStream* stream = test::StateOf(d).videoStream;
  EXPECT_EQ(d.GetRotation(stream), 0);
  // Clockwise quarter turns map to codes 1 to 3. Whole turns are taken off first, so 450 - 360 =
  // 90 gives 1. A negative angle, one that is no multiple of 90, or text that is no number gives
  // 0.
  const std::pair<const char*, int> cases[] = {
      {"90", 1}, {"450", 1}, {"180", 2}, {"270", 3}, {"-90", 0}, {"45", 0}, {"0", 0}, {"x", 0},
  };
  for (const auto& [value, code] : cases) {
    // With flags 0, av_dict_set replaces an existing entry, so GetRotation sees one rotate tag per
    // round and not those of earlier rounds.
    av_dict_set(&stream->metadata, "rotate", value, 0);
    EXPECT_EQ(d.GetRotation(stream), code) << value;
  }
}

TEST(DemuxerSetup, FailedOpenLeavesNothingAndTheNextOpenWorks) {
  Demuxer d;
  const std::string text = test::WriteFixtureFile("demux_notes.dat", "hello world\nthis is text\n");
  LogCapture log;
  for (int i = 0; i < 3; ++i) {
    // From the second round on, this Init meets a Demuxer that still has the video-only clip open.
    // The failed open must drop that clip too, which is why the context has to be null afterwards.
    EXPECT_EQ(d.Init(ToU16(text)), -1);
    EXPECT_EQ(test::StateOf(d).context, nullptr);
    EXPECT_EQ(d.Init(ToU16(H264Aac())), 0);
    // Init on an open Demuxer lets the old file go first (ASan sees any leak).
    EXPECT_EQ(d.Init(ToU16(VideoOnly())), 0);
  }
  EXPECT_EQ(d.UnInit(), 0);
}

TEST(CopyPicture, OddSizesAndPaddedStrides) {
  // 5 x 3 picture with strides wider than the rows: chroma is 2 x 1.
  std::vector<uint8_t> y(8 * 3), u(4 * 2), v(4 * 2);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < u.size(); ++i) u[i] = static_cast<uint8_t>(100 + i);
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(200 + i);
  const uint8_t* planes[3] = {y.data(), u.data(), v.data()};
  const int strides[3] = {8, 4, 4};
  // The picture needs 15 + 2 + 2 bytes. The three extra bytes keep 0xEE unless the copy writes
  // past its end.
  std::vector<uint8_t> out(5 * 3 + 2 + 2 + 3, 0xEE);
  CopyPicture(out.data(), planes, strides, 5, 3);
  // The rows come out packed: row two starts with 8 because the luma stride is 8, and the padding
  // bytes 5 to 7 and 13 to 15 must not appear. From each chroma plane one row of two bytes
  // follows, 100 and 101, then 200 and 201.
  const std::vector<uint8_t> want = {0,  1,  2,  3,  4,   8,   9,   10,  11,   12,   16,
                                     17, 18, 19, 20, 100, 101, 200, 201, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(out, want);
}

// Every row ends at a page guard, and the picture's last byte at another, so
// a row copy that reads or writes one byte too far faults; the bytes are
// checked against a plain loop over random planes.
TEST(CopyPicture, MatchesAPlainRowCopyAtEveryWidthAndAlignment) {
  struct Case {
    int width, height, destOffset;
  };
  std::vector<Case> cases;
  // Widths around the 16- and 64-byte steps of a row, chroma included (w/2).
  for (int w = 2; w <= 160; w += 2) cases.push_back({w, 4, 0});
  // Every misalignment of the destination, at a width with a head, a body and a tail.
  for (int off = 1; off < 16; ++off) cases.push_back({146, 6, off});
  cases.push_back({1920, 8, 0});  // a 1080p row, whole 64-byte blocks
  cases.push_back({1282, 6, 7});  // a 720p-like row that ends off a block
  // A fixed seed gives the same plane bytes on each run, so a failure can be repeated.
  std::mt19937 gen(7);
  for (const Case& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width) + " height " + std::to_string(c.height) +
                 " dest offset " + std::to_string(c.destOffset));
    const int cw = c.width / 2, ch = c.height / 2;
    // Each source plane is rows of exactly its width: the last row ends at the guard.
    const int widths[3] = {c.width, cw, cw};
    const int rows[3] = {c.height, ch, ch};
    std::vector<std::unique_ptr<test::PageGuardedBuffer>> src;
    const uint8_t* planes[3];
    for (int p = 0; p < 3; ++p) {
      src.push_back(
          std::make_unique<test::PageGuardedBuffer>(static_cast<size_t>(widths[p]) * rows[p]));
      for (size_t i = 0; i < src[p]->size(); ++i) (*src[p])[i] = static_cast<uint8_t>(gen());
      planes[p] = src[p]->data();
    }
    // Size of a packed 4:2:0 picture. For 1282 x 6 that is 7,692 luma bytes plus two chroma planes
    // of 641 x 3 = 1,923, together 11,538.
    const size_t bytes = static_cast<size_t>(c.width) * c.height + 2 * static_cast<size_t>(cw) * ch;
    test::PageGuardedBuffer dest(bytes + c.destOffset);
    dest.Fill(0xEE);
    // The plane widths serve as strides too, since the source rows lie back to back without
    // padding.
    CopyPicture(dest.data() + c.destOffset, planes, widths, c.width, c.height);

    // The expected bytes begin with the untouched filler in front of the picture, so a write
    // before the destination shows up as a mismatch.
    std::vector<uint8_t> want(c.destOffset, 0xEE);
    for (int p = 0; p < 3; ++p) {
      for (int y = 0; y < rows[p]; ++y) {
        for (int x = 0; x < widths[p]; ++x) want.push_back(planes[p][y * widths[p] + x]);
      }
    }
    ASSERT_EQ(std::vector<uint8_t>(dest.data(), dest.data() + dest.size()), want);
  }
}

TEST(DemuxerRun, PlaysEveryPictureOnceAndReportsTheEndOnce) {
  Playback p(H264Aac());
  ASSERT_EQ(p.demuxer.Start(), 0);
  ASSERT_TRUE(p.PlayToEnd()) << "no end of stream";
  EXPECT_TRUE(p.demuxer.endOfFile);
  // It idles now; nothing more comes, the end is not reported again.
  EXPECT_FALSE(WaitFor([&] { return p.recorder.ends > 1; }, 300));

  std::vector<Recorder::Picture> pics = p.recorder.Pictures();
  ASSERT_EQ(pics.size(), 50u);
  for (size_t i = 0; i < pics.size(); ++i) {
    EXPECT_EQ(pics[i].width, 160);
    EXPECT_EQ(pics[i].height, 120);
    EXPECT_EQ(pics[i].format, 0);
    EXPECT_EQ(pics[i].size, 160 * 120 * 3 / 2);
    // A picture stamped exactly 0 counts as unstamped and takes the running clock.
    if (i == 0) {
      EXPECT_LE(pics[i].pts, 0.04 + 1e-6);
    } else {
      EXPECT_NEAR(pics[i].pts, i * 0.04, 1e-6) << i;
    }
  }
  // Stereo 16-bit at 44.1 kHz for about two seconds.
  for (const Recorder::Block& b : p.recorder.Audio()) {
    EXPECT_EQ(b.rate, 44100);
    EXPECT_EQ(b.channels, 2);
  }
  // Four bytes per stereo sample pair make 352,800 bytes for two seconds. The tolerance of 17,640
  // bytes, a tenth of a second, covers the encoder's padding and the cut at the shorter stream.
  EXPECT_NEAR(static_cast<double>(p.recorder.AudioBytes()), 2.0 * 44100 * 4, 44100 * 4 * 0.1);
  // FFmpeg decodes AAC to planar float, so a resampler is needed for 16-bit interleaved output
  // even though rate and channels stay the same.
  ASSERT_NE(test::StateOf(p.demuxer).resampler, nullptr);

  p.demuxer.Stop();
  // Read straight after Stop, so the closed callback must have run by the time Stop returns.
  EXPECT_EQ(p.recorder.closed, 1);
}

TEST(DemuxerRun, WaitsWhileRefusedAndStopsPromptly) {
  Playback p(VideoOnly());
  p.recorder.accept = false;
  ASSERT_EQ(p.demuxer.Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return p.recorder.asks >= 3; }, kDeadlineMs));
  EXPECT_EQ(p.recorder.pictureCount, 0);
  // The limit has to be set before accept is raised. The other way round, the thread could race
  // past ten pictures in between.
  p.recorder.acceptLimit = 10;
  p.recorder.accept = true;
  ASSERT_TRUE(WaitFor([&] { return p.recorder.pictureCount >= 10; }, kDeadlineMs));
  // Refused again after ten: the thread holds there, ends on stop and says so once.
  const int asked = p.recorder.asks;
  ASSERT_TRUE(WaitFor([&] { return p.recorder.asks >= asked + 3; }, kDeadlineMs));
  // The bound is loose on purpose: refusal begins at ten, but a few more pictures may still
  // arrive. Without the limit all 50 would come.
  EXPECT_LT(p.recorder.pictureCount, 20);
  p.demuxer.Stop();
  EXPECT_EQ(p.recorder.closed, 1);
  // Stopping in the middle of a file is reported as closed, not as an end of stream.
  EXPECT_EQ(p.recorder.ends, 0);
}

TEST(DemuxerRun, EndWaitsUntilTheListenerIsDrained) {
  Playback p(VideoOnly());
  p.recorder.drained = false;
  ASSERT_EQ(p.demuxer.Start(), 0);
  // By the time the thread asks whether the listener is drained, all 50 pictures are delivered;
  // just the end report is held back.
  ASSERT_TRUE(WaitFor([&] { return p.recorder.drainAsks >= 3; }, kDeadlineMs));
  EXPECT_EQ(p.recorder.ends, 0);
  EXPECT_EQ(p.recorder.pictureCount, 50);
  p.recorder.drained = true;
  ASSERT_TRUE(p.PlayToEnd());
}

TEST(DemuxerRun, ANullListenerAcceptsNothing) {
  Playback p(VideoOnly());
  // Playback has already set its recorder, so it is taken away again before the thread starts.
  p.demuxer.listener = nullptr;
  ASSERT_EQ(p.demuxer.Start(), 0);
  EXPECT_FALSE(WaitFor([&] { return p.demuxer.endOfFile.load(); }, 200));
  // The packet that waited is decoded once someone listens.
  p.demuxer.listener = &p.recorder;
  ASSERT_TRUE(p.PlayToEnd());
  // The full 50 show that no packet was thrown away while there was no listener.
  EXPECT_EQ(p.recorder.pictureCount, 50);
}

TEST(DemuxerRun, SeekWhileRefusedStartsNearTheTarget) {
  Playback p(H264Aac());
  p.recorder.accept = false;
  ASSERT_EQ(p.demuxer.Start(), 0);
  ASSERT_TRUE(WaitFor([&] { return p.recorder.asks >= 2; }, kDeadlineMs));
  p.demuxer.RequestSeek(1, 0);
  // Data is still refused here. The thread must take up the seek while a packet waits for
  // acceptance, or seekPending would stay set until the deadline.
  ASSERT_TRUE(WaitFor([&] { return !test::StateOf(p.demuxer).seekPending; }, kDeadlineMs))
      << "the seek waited for the refused packet";
  p.recorder.accept = true;
  ASSERT_TRUE(p.PlayToEnd());
  std::vector<Recorder::Picture> pics = p.recorder.Pictures();
  ASSERT_FALSE(pics.empty());
  // Key frames lie at most 0.4 s apart, so decoding for a target of 1 s may begin a little before
  // it, for example at 0.8 s. From there to 1.96 s there are 30 pictures, below the 35 allowed;
  // playing from the start would give 50.
  EXPECT_GT(pics.front().pts, 0.7);
  EXPECT_LT(pics.front().pts, 1.5);
  EXPECT_LT(pics.size(), 35u);
  for (const Recorder::Block& b : p.recorder.Audio()) EXPECT_GT(b.pts, 0.5);
}

TEST(DemuxerRun, SeekAfterTheEndPlaysAgainAndReportsAnotherEnd) {
  Playback p(VideoOnly());
  ASSERT_EQ(p.demuxer.Start(), 0);
  ASSERT_TRUE(p.PlayToEnd());
  ASSERT_EQ(p.recorder.pictureCount, 50);
  p.recorder.ClearRecords();
  p.demuxer.RequestSeek(1, 2);
  // RequestSeek takes back the end mark itself, so a caller does not see a stale end right after
  // asking for a seek.
  EXPECT_FALSE(p.demuxer.endOfFile);
  ASSERT_TRUE(p.PlayToEnd(2)) << "no second end";
  std::vector<Recorder::Picture> pics = p.recorder.Pictures();
  ASSERT_FALSE(pics.empty());
  // The first picture after the seek is dropped; the rest run to the end.
  EXPECT_GT(pics.front().pts, 0.7);
  // The last of the 50 pictures has index 49, and 49 x 0.04 = 1.96 s.
  EXPECT_NEAR(pics.back().pts, 1.96, 1e-6);
  for (size_t i = 1; i < pics.size(); ++i) EXPECT_NEAR(pics[i].pts - pics[i - 1].pts, 0.04, 1e-6);
}

TEST(DemuxerRun, SeekWhilePausedWaitsForResume) {
  Playback p(VideoOnly());
  // Refusing data keeps the short clip from playing out before Pause takes hold.
  p.recorder.accept = false;
  ASSERT_EQ(p.demuxer.Start(), 0);
  p.demuxer.Pause();
  ASSERT_TRUE(p.demuxer.Idle().WaitFor(kDeadlineMs)) << "the paused thread did not idle";
  p.demuxer.RequestSeek(1, 0);
  ASSERT_TRUE(p.demuxer.Idle().WaitFor(kDeadlineMs));
  // The thread has idled again after the request, yet the seek is still pending: a paused Demuxer
  // stores it and carries it out after Resume, here even though data is still refused.
  EXPECT_TRUE(test::StateOf(p.demuxer).seekPending);
  p.demuxer.Resume();
  ASSERT_TRUE(WaitFor([&] { return !test::StateOf(p.demuxer).seekPending; }, kDeadlineMs));
}

TEST(DemuxerRun, ByteSeekDistances) {
  Demuxer d;
  ASSERT_EQ(d.Init(ToU16(H264AacTs())), 0);
  ASSERT_EQ(test::StateOf(d).seekByBytes, 1);
  // The target is counted from the last video position. A value other than 0 separates the target
  // from the distance: 10 s at 1,600,000 bits a second is 2,000,000 bytes, so the target is
  // 2,001,000.
  test::StateOf(d).lastVideoPos = 1000;
  struct Case {
    bool ms;
    int64_t to, from, bitRate, delta;
  } cases[] = {
      {true, 10000, 0, 1600000, 2000000},
      {false, 10, 0, 1600000, 2000000},
      {false, 2, 5, 1600000, -600000},
      {false, 3, 0, 0, 540000},  // no bit rate: 180,000 bytes a second
      {true, 1500, 0, 0, 270000},
      {false, 0, 5, 1600000, 0},  // the start is byte 0, whatever the rate says
      {true, 0, 1960, 0, 0},
  };
  for (const Case& c : cases) {
    test::StateOf(d).bitRate = c.bitRate;
    if (c.ms) {
      d.RequestSeekMs(c.to, c.from);
    } else {
      d.RequestSeek(c.to, c.from);
    }
    // The guard is released at the end of the round, before the next request. Start was not
    // called, so no thread picks up the seek and the pending mark can be checked.
    std::lock_guard g(test::StateOf(d).seekLock);
    EXPECT_EQ(test::StateOf(d).seekDelta, c.delta) << c.to;
    EXPECT_EQ(test::StateOf(d).seekTarget, c.to == 0 ? 0 : 1000 + c.delta) << c.to;
    EXPECT_NE(test::StateOf(d).seekFlags & AVSEEK_FLAG_BYTE, 0);
    EXPECT_TRUE(test::StateOf(d).seekPending);
  }
  // A time-seeking file asks for microseconds, no bytes.
  Demuxer t;
  ASSERT_EQ(t.Init(ToU16(H264Aac())), 0);
  t.RequestSeekMs(1500, 0);
  std::lock_guard g(test::StateOf(t).seekLock);
  // 1500 ms become 1,500,000 microseconds.
  EXPECT_EQ(test::StateOf(t).seekTarget, 1500000);
  EXPECT_EQ(test::StateOf(t).seekDelta, 0);
  EXPECT_EQ(test::StateOf(t).seekFlags & AVSEEK_FLAG_BYTE, 0);
}

TEST(DemuxerRun, TransportStreamSeeksByBytes) {
  Playback p(H264AacTs());
  ASSERT_EQ(p.demuxer.Start(), 0);
  ASSERT_TRUE(p.PlayToEnd());
  const int64_t before = p.recorder.pictureCount;
  ASSERT_GE(before, 45);
  p.recorder.ClearRecords();
  // From the start, one second on by the stream's byte rate: about the middle.
  test::StateOf(p.demuxer).lastVideoPos = 0;
  p.demuxer.RequestSeek(1, 0);
  ASSERT_TRUE(p.PlayToEnd(2));
  std::vector<Recorder::Picture> pics = p.recorder.Pictures();
  ASSERT_FALSE(pics.empty());
  EXPECT_GT(pics.size(), 5u);
  EXPECT_LT(pics.size(), static_cast<size_t>(before));
  EXPECT_GT(pics.front().pts, 0.3);
}

// One row of the output test: the clip and its ffmpeg arguments, the settings made before Start,
// then the expected rate, channels, use of a resampler and length. The name is also the file name
// of the fixture.
struct AudioCase {
  const char* name;
  const char* args;
  bool forceStereo;
  int outRate;  // 0: the stream's own
  int rate, channels;
  bool resampler;
  double seconds;
};

TEST(DemuxerAudio, OutputFormats) {
  const AudioCase cases[] = {
      {"demux_22k.mp3",
       "-f lavfi -i sine=frequency=300:sample_rate=22050:duration=2 -c:a libmp3lame", false, 44100,
       44100, 1, true, 2.0},
      {"demux_51.ac3", "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=2 -ac 6 -c:a ac3",
       true, 0, 48000, 2, true, 2.0},
      // Already signed 16-bit interleaved: handed over as decoded.
      {"demux_16k_mono.wav",
       "-f lavfi -i sine=frequency=300:sample_rate=16000:duration=2 -c:a pcm_s16le", false, 0,
       16000, 1, false, 2.0},
  };
  for (const AudioCase& c : cases) {
    SCOPED_TRACE(c.name);
    Playback p(MakeClip(c.name, c.args));
    // Both settings are made between Init, which Playback has already run, and Start, so the first
    // decoded block uses them.
    if (c.forceStereo) p.demuxer.ForceStereoOutput();
    if (c.outRate != 0) p.demuxer.SetOutputRate(c.outRate);
    ASSERT_EQ(p.demuxer.Start(), 0);
    ASSERT_TRUE(p.PlayToEnd());
    std::vector<Recorder::Block> blocks = p.recorder.Audio();
    ASSERT_FALSE(blocks.empty());
    // Starting below zero lets a first block at time 0 pass; after that the times must strictly
    // rise.
    double last = -1.0;
    for (const Recorder::Block& b : blocks) {
      EXPECT_EQ(b.rate, c.rate);
      EXPECT_EQ(b.channels, c.channels);
      EXPECT_GT(b.pts, last);
      last = b.pts;
    }
    // Two bytes per sample and channel: the MP3 row expects 2 x 44,100 x 1 x 2 = 176,400 bytes,
    // give or take a tenth.
    const double want = c.seconds * c.rate * c.channels * 2;
    EXPECT_NEAR(static_cast<double>(p.recorder.AudioBytes()), want, want * 0.1);
    EXPECT_EQ(test::StateOf(p.demuxer).resampler != nullptr, c.resampler);
  }
}

TEST(DemuxerAudio, AFrameLargerThanTheBufferFillsItAndPlaybackGoesOn) {
  // One 40,000-sample frame at 8 kHz, upsampled six times: more than the buffer holds.
  Playback p(MakeClip("demux_big_frame.flac",
                      "-f lavfi -i sine=frequency=300:sample_rate=8000:duration=5 -ac 2 -c:a flac "
                      "-frame_size 40000"));
  p.demuxer.SetOutputRate(48000);
  ASSERT_EQ(p.demuxer.Start(), 0);
  ASSERT_TRUE(p.PlayToEnd());
  std::vector<Recorder::Block> blocks = p.recorder.Audio();
  ASSERT_FALSE(blocks.empty());
  int largest = 0;
  for (const Recorder::Block& b : blocks) largest = std::max(largest, b.size);
  // Resampled whole, the frame would be 40,000 x 6 samples x 2 channels x 2 bytes = 960,000 bytes.
  // The largest block must equal the buffer size exactly: filled up, but not overrun.
  EXPECT_EQ(largest, kAudioBufferBytes);
  EXPECT_EQ(blocks.front().rate, 48000);
}

TEST(DemuxerVideo, StillPictureIsConvertedAndPacedByTheSound) {
  Playback p(StillWithSound());
  ASSERT_EQ(p.demuxer.Start(), 0);
  ASSERT_TRUE(p.PlayToEnd());
  ASSERT_EQ(p.recorder.pictureCount, 1);
  EXPECT_NE(test::StateOf(p.demuxer).scaler, nullptr);  // full-range JPEG colours
  std::vector<uint8_t> pic = p.recorder.LastPicture();
  ASSERT_EQ(pic.size(), 64u * 64 * 3 / 2);
  // Red in limited-range BT.601: Y 81, U 90, V 240.
  EXPECT_NEAR(pic[32 * 64 + 32], 81, 6);
  EXPECT_NEAR(pic[64 * 64 + 16 * 32 + 16], 90, 6);
  EXPECT_NEAR(pic[64 * 64 * 5 / 4 + 16 * 32 + 16], 240, 6);
  EXPECT_NEAR(static_cast<double>(p.recorder.AudioBytes()), 2.0 * 44100 * 2, 44100 * 2 * 0.1);
}

TEST(DemuxerVideo, OtherPixelFormatsAreConvertedAtTheSameSize) {
  Playback p(MakeClip("demux_422.mkv",
                      "-f lavfi -i color=c=blue:s=96x64:r=25:d=1 -c:v libx264 -pix_fmt yuv422p"));
  ASSERT_EQ(p.demuxer.Start(), 0);
  ASSERT_TRUE(p.PlayToEnd());
  EXPECT_EQ(p.recorder.pictureCount, 25);
  std::vector<uint8_t> pic = p.recorder.LastPicture();
  // The source is 4:2:2 with chroma rows at full height. The output is 4:2:0 at the same 96 x 64,
  // so 9,216 bytes.
  ASSERT_EQ(pic.size(), 96u * 64 * 3 / 2);
  // Blue: Y 41, U 240, V 110.
  EXPECT_NEAR(pic[10 * 96 + 10], 41, 6);
  EXPECT_NEAR(pic[96 * 64 + 5 * 48 + 5], 240, 6);
  EXPECT_NEAR(pic[96 * 64 * 5 / 4 + 5 * 48 + 5], 110, 6);
}

TEST(DemuxerVideo, PicturesOfAChangedSizeAreDropped) {
  // Two joined parts: 2 s at 160x120, then 1 s at 96x64.
  const std::string a = MakeClip("demux_size_a.ts",
                                 "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                                 "-c:v mpeg2video -g 10");
  const std::string b = MakeClip("demux_size_b.ts",
                                 "-f lavfi -i testsrc=size=96x64:rate=25:duration=1 "
                                 "-c:v mpeg2video -g 10");
  Playback p(test::JoinFixtures("demux_size_change.ts", {a, b}));
  ASSERT_EQ(p.demuxer.Start(), 0);
  ASSERT_TRUE(p.PlayToEnd());
  std::vector<Recorder::Picture> pics = p.recorder.Pictures();
  // The first part holds 50 pictures, so more than 50 would mean that some of the second part got
  // through. The lower bound allows for a few lost around the join.
  EXPECT_GE(pics.size(), 45u);
  EXPECT_LE(pics.size(), 50u);
  for (const Recorder::Picture& pic : pics) {
    EXPECT_EQ(pic.width, 160);
    EXPECT_EQ(pic.size, 160 * 120 * 3 / 2);
  }
}

TEST(DemuxerRobustness, TruncatedAndCorruptedFilesPlayWhatTheyCan) {
  std::string whole;
  {
    std::ifstream in(H264AacTs(), std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string mkvWhole;
  {
    // A plain remux: the coded pictures and sound are those of the MP4, just in another container.
    std::ifstream in(MakeClip("demux_h264_aac.mkv", "-i '" + H264Aac() + "' -c copy"),
                     std::ios::binary);
    mkvWhole.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string corrupt = whole;
  // A fixed seed makes the damage the same on each run with the same C library.
  srand(7);
  // Overwrites up to 6,000 bytes from one third into the file, so its beginning stays readable and
  // Init can still succeed.
  for (size_t i = corrupt.size() / 3; i < corrupt.size() / 3 + 6000 && i < corrupt.size(); ++i) {
    corrupt[i] = static_cast<char>(rand());
  }
  std::string mkvCorrupt = mkvWhole;
  for (size_t i = mkvCorrupt.size() / 2; i < mkvCorrupt.size() / 2 + 3000; ++i) {
    mkvCorrupt[i] = static_cast<char>(rand());
  }
  const std::pair<std::string, std::string> files[] = {
      {"demux_truncated.ts", whole.substr(0, whole.size() / 2)},
      {"demux_corrupt.ts", corrupt},
      {"demux_truncated.mkv", mkvWhole.substr(0, mkvWhole.size() * 2 / 3)},
      {"demux_corrupt.mkv", mkvCorrupt},
  };
  // Declared outside the loop, so it collects the log lines of all four files.
  LogCapture log;  // decoder complaints are expected here
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    Playback p(test::WriteFixtureFile(name, bytes));
    ASSERT_EQ(p.demuxer.Start(), 0);
    ASSERT_TRUE(p.PlayToEnd()) << "did not reach the end";
    // Damage may cost pictures but must not stop playback: more than 5 have to arrive, and not
    // more than the 50 of the whole clip.
    EXPECT_GT(p.recorder.pictureCount, 5);
    EXPECT_LT(p.recorder.pictureCount, 51);
  }
}

}  // namespace
}  // namespace zorvex
