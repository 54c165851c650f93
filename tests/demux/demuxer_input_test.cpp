// SPDX-License-Identifier: LGPL-2.1-or-later
// The Demuxer on input it must refuse, bound or survive: stills beside the
// sound, audio that outruns the video, byte seeks without video, pictures too
// large or too small, odd sizes, paths that are not regular files, absurd
// sample rates, many channels, a WAV without samples.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "demux/demuxer.h"
#include "runtime/instance_registry.h"
#include "subtitles/presentation/overlay.h"
#include "tests/support/demuxer_peer.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;
using test::MakeClip;
using test::ToU16;
using test::WaitFor;

// Feeds the Demuxer awkward files and checks what it refuses, delivers or logs. Clips come from
// ffmpeg command lines, some then patched byte by byte to declare values the tool would not write.
// Playing opens a clip and connects a Sink, the test calls Start, and the Demuxer's callbacks fill
// the Sink while the test polls it through WaitFor for at most this many milliseconds. The Sink's
// lists are shared between those threads under its mutex, and its atomics steer the audio flow.
// Logs registers a second Sink that collects log lines, so it has to exist before the Demuxer
// whose messages a test expects.
constexpr int kDeadlineMs = 10000;

// Keeps the audio samples too; can hold back audio packets on its own.
class Sink : public DemuxerInterface {
 public:
  // The sink owns the overlays passed to OnSubtitle and releases them here, so the Demuxer must
  // have stopped calling by then.
  ~Sink() override {
    for (SubtitleOverlay* o : overlays) ReleaseOverlay(o);
  }
  // Keeps the geometry and time but not the pixels; tests here compare sizes and counts.
  int OnVideoFrame(const uint8_t*, int size, int width, int height, int, double pts) override {
    std::lock_guard g(mutex);
    pictures.push_back({width, height, size, pts});
    return size;
  }
  int OnAudioFrame(const uint8_t* data, int size, int rate, int channels, double pts) override {
    std::lock_guard g(mutex);
    if (audioPts.empty()) firstRate = rate;
    audioPts.push_back(pts);
    lastChannels = channels;
    const auto* s = reinterpret_cast<const int16_t*>(data);
    // The data is 16-bit samples with the channels interleaved, so 4096 bytes append 2048 values,
    // or 1024 stereo frames.
    samples.insert(samples.end(), s, s + size / 2);
    // CanAcceptData compares this time with the hold limit, so delivery itself is what closes the
    // gate.
    lastAudioPts = pts;
    return size;
  }
  void OnSubtitle(SubtitleOverlay* overlay) override {
    std::lock_guard g(mutex);
    overlays.push_back(overlay);
  }
  void OnDemuxerClosed() override {}
  // Video and other kinds are accepted at once. Audio passes two gates: the acceptAudio switch,
  // then the time limit. The limit looks at the last time delivered, not at the packet offered, so
  // delivery stops shortly after the limit rather than before it.
  bool CanAcceptData(double, int kind) override {
    if (kind == kAudioPacket) {
      // Counted before either gate, so a test can see that the Demuxer keeps asking while it is
      // refused.
      ++audioAsks;
      if (!acceptAudio) return false;
      std::lock_guard g(mutex);
      return lastAudioPts < holdAudioAfter;
    }
    return true;
  }
  void OnDemuxerEvent(int code, intptr_t value, int64_t) override {
    // Code 5 is the end of input. Codes 2 and 3 carry a pointer to UTF-16 text, which is converted
    // to an own copy during the call.
    if (code == 5) {
      ++ends;
    } else if (code == 2 || code == 3) {
      std::lock_guard g(mutex);
      logs.push_back(test::ToUtf8(reinterpret_cast<const char16_t*>(value)));
    }
  }
  bool AcceptsTimestamp(double) override { return true; }
  bool IsDrained() override { return true; }

  struct Picture {
    int width, height, size;
    double pts;
  };
  // Returns a copy made under the lock, as the other getters do, so a test can walk it while the
  // Demuxer goes on delivering.
  std::vector<Picture> Pictures() {
    std::lock_guard g(mutex);
    return pictures;
  }
  std::vector<double> AudioPts() {
    std::lock_guard g(mutex);
    return audioPts;
  }
  std::vector<int16_t> Samples() {
    std::lock_guard g(mutex);
    return samples;
  }
  std::vector<std::string> Logs() {
    std::lock_guard g(mutex);
    return logs;
  }
  // Empties what was delivered but keeps the logs, the counters and the hold limit.
  void Clear() {
    std::lock_guard g(mutex);
    pictures.clear();
    audioPts.clear();
    samples.clear();
    // Without this a backward seek would stall: after playing to about 10.5 s, a limit of 6.5 s
    // would refuse all audio, since the last time would already be past it.
    lastAudioPts = -1.0;
  }
  void HoldAudioAfter(double t) {
    std::lock_guard g(mutex);
    holdAudioAfter = t;
  }

  // Atomic because the test flips it while the Demuxer's thread is asking.
  std::atomic<bool> acceptAudio{true};
  std::atomic<int> audioAsks{0};
  std::atomic<int> ends{0};
  std::atomic<int> lastChannels{0};
  int firstRate = 0;  // guarded by mutex

 private:
  std::mutex mutex;
  std::vector<Picture> pictures;
  std::vector<double> audioPts;
  std::vector<int16_t> samples;
  std::vector<std::string> logs;
  std::vector<SubtitleOverlay*> overlays;
  // Below the limits the tests set, so the first audio packet after construction or Clear gets
  // through.
  double lastAudioPts = -1.0;
  // Later than any real timestamp: no holding until HoldAudioAfter is called.
  double holdAudioAfter = 1e300;
};

// Log lines of every thread, while it lives.
class Logs {
 public:
  Logs() { RegisterInstance(&sink); }
  // Runs before the member sink is destroyed, so the registry is not left with a pointer to a dead
  // object.
  ~Logs() { UnregisterInstance(&sink); }
  std::vector<std::string> Lines() { return sink.Logs(); }
  // Matches part of a line, so a test can name the reason without the numbers that follow it.
  bool Has(const std::string& part) {
    for (const std::string& l : Lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  Sink sink;
};

// An opened Demuxer with its sink attached; the test still calls Start itself, after setting the
// sink's gates. Cleanup also happens when a failed ASSERT leaves the test early.
struct Playing {
  Demuxer demuxer;
  Sink sink;
  explicit Playing(const std::string& path) {
    // EXPECT rather than ASSERT, because a constructor cannot return a value and ASSERT needs a
    // plain void function.
    EXPECT_EQ(demuxer.Init(ToU16(path)), 0) << path;
    demuxer.listener = &sink;
  }
  // Members are destroyed in reverse order, the sink before the demuxer, so the thread that calls
  // the sink has to be stopped here.
  ~Playing() {
    demuxer.Stop();
    demuxer.UnInit();
  }
  bool ToEnd(int ends = 1) {
    // Compares with >= because ends counts up over the sink's life and Clear does not reset it.
    return WaitFor([&] { return sink.ends >= ends; }, kDeadlineMs);
  }
};

std::string ReadFile(const std::string& path) {
  // Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty
  // string, which the searches in the callers then report.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the one occurrence of `from` in the file with `to` (same length).
std::string Patched(const std::string& source, const std::string& name, const std::string& from,
                    const std::string& to) {
  // Equal lengths keep the offsets and sizes stored elsewhere in the file true. A pattern found
  // twice fails the test, since the first hit might then be sample data instead of the header
  // field.
  std::string bytes = ReadFile(source);
  size_t at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << "pattern not in " << source;
  EXPECT_EQ(bytes.find(from, at + 1), std::string::npos) << "pattern twice in " << source;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return test::WriteFixtureFile(name, bytes);
}

// The eight bytes of a double, highest first, as Matroska stores floats: 44100.0 gives 40 E5 88 80
// 00 00 00 00.
std::string Be64Double(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  std::string s(8, '\0');
  for (int i = 0; i < 8; ++i) s[i] = static_cast<char>(bits >> (56 - 8 * i));
  return s;
}

// Lowest byte first, as RIFF headers store numbers: 8000 is 0x1F40 and gives 40 1F 00 00.
std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// The picture is a real one-frame video stream; the attached_pic disposition is what marks it as a
// cover.
std::string Mp3WithCover() {
  return MakeClip("input_cover.mp3",
                  "-f lavfi -i sine=frequency=440:duration=2 "
                  "-f lavfi -i color=c=red:s=64x64:d=0.04 -map 0:a -map 1:v -frames:v 1 "
                  "-c:a libmp3lame -b:a 64k -c:v mjpeg -disposition:v attached_pic "
                  "-id3v2_version 3");
}

// One frame at a rate of 1/1000, without the cover flag, so just the frame rate tells it from
// ordinary video.
std::string StillAtOnePerThousand() {
  return MakeClip("demux_still_sound.mkv",
                  "-f lavfi -i sine=frequency=440:duration=2 "
                  "-f lavfi -i color=c=red:s=64x64:r=1/1000:d=1000 "
                  "-map 0:a -map 1:v -frames:v 1 -c:v mjpeg -c:a aac");
}

// The last case is the control: 25 pictures a second beside sound must leave the file driven by
// its video.
TEST(DemuxerShape, AStillPictureBesideTheSoundMakesTheFileAudioDriven) {
  const struct {
    std::string path;
    bool audioDriven;
  } cases[] = {
      {Mp3WithCover(), true},            // the attached cover picture
      {StillAtOnePerThousand(), true},   // one picture per 1000 s
      {MakeClip("input_slow_still.mkv",  // 3 pictures per 1000 s: slower than one per 100 s
                "-f lavfi -i sine=frequency=440:duration=2 "
                "-f lavfi -i color=c=red:s=64x64:r=3/1000:d=1000 "
                "-map 0:a -map 1:v -frames:v 1 -c:v mjpeg -c:a aac"),
       true},
      {MakeClip("demux_h264_aac.mp4",
                "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 "
                "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 "
                "-c:v libx264 -g 10 -pix_fmt yuv420p -c:a aac -ac 2 -shortest"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Demuxer d;
    ASSERT_EQ(d.Init(ToU16(c.path)), 0);
    EXPECT_EQ(d.IsAudioDriven(), c.audioDriven);
    // The public answer and the internal flag must agree.
    EXPECT_EQ(test::StateOf(d).audioDriven, c.audioDriven);
    d.UnInit();
  }
}

TEST(DemuxerFlow, AudioOfAFileWithVideoWaitsForTheQueues) {
  // Video for 0.2 s, sound for 3 s: past the video only audio packets come.
  Playing r(MakeClip("input_short_video.mkv",
                     "-f lavfi -i testsrc=size=64x48:rate=25:duration=0.2 "
                     "-f lavfi -i sine=frequency=440:duration=3 -c:v libx264 -pix_fmt yuv420p "
                     "-c:a aac"));
  ASSERT_FALSE(r.demuxer.IsAudioDriven());
  // Closed before Start, so no audio packet can slip through before the checks.
  r.sink.acceptAudio = false;
  ASSERT_EQ(r.demuxer.Start(), 0);
  // Three asks with nothing accepted show that the Demuxer waits and asks again instead of
  // dropping the packet or delivering it anyway.
  ASSERT_TRUE(WaitFor([&] { return r.sink.audioAsks >= 3; }, kDeadlineMs))
      << "audio packets are not flow-controlled";
  EXPECT_TRUE(r.sink.AudioPts().empty());
  // The end must not be announced while audio is still waiting to be delivered.
  EXPECT_EQ(r.sink.ends, 0);
  r.sink.acceptAudio = true;
  ASSERT_TRUE(r.ToEnd());
  // The sound is mono at 44100 Hz, so 3 s is 132300 samples. Audio lost during the wait would show
  // as a shorter total.
  EXPECT_NEAR(static_cast<double>(r.sink.Samples().size()) / 44100.0, 3.0, 0.2);
}

TEST(DemuxerSeek, ByteSeeksWithoutVideoLandWithinASecond) {
  // A constant bit rate of 64 kbit/s, about 8000 bytes for each second of sound, in two containers
  // that are sought by byte position.
  const std::string audio =
      "-f lavfi -i sine=frequency=440:sample_rate=32000:duration=14 -ac 1 -c:a mp2 -b:a 64k ";
  const std::string files[] = {MakeClip("input_audio_only.ts", audio + "-f mpegts"),
                               MakeClip("input_audio_only.mpg", audio + "-f vob")};
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    // Declared before the player, so it also hears messages from Init and outlives the Demuxer.
    Logs log;
    Playing r(path);
    // A precondition: with a seek by timestamps the rest would pass without testing byte
    // positions.
    ASSERT_EQ(test::StateOf(r.demuxer).seekByBytes, 1);
    // Host positions count from the start in whole seconds.
    const double start = static_cast<double>(
        std::max<int64_t>(test::StateOf(r.demuxer).context->start_time, 0) / 1000000);
    // The reading runs ahead of what the host plays, as the instance's queue
    // lets it: it holds at 3.5 s while the host is at 2 s.
    r.sink.HoldAudioAfter(start + 3.5);
    ASSERT_EQ(r.demuxer.Start(), 0);
    ASSERT_TRUE(WaitFor(
        [&] {
          // The empty check guards back(), which is undefined on an empty vector. Each call copies
          // the list, but it can only grow here, because this thread alone clears it.
          return r.sink.audioAsks > 0 && !r.sink.AudioPts().empty() &&
                 r.sink.AudioPts().back() >= start + 3.4;
        },
        kDeadlineMs));
    // One seek forward and one back, the second starting where the first landed.
    struct Step {
      int64_t to, from;
    } steps[] = {{9, 2}, {5, 9}};
    for (const Step& s : steps) {
      SCOPED_TRACE(std::to_string(s.from) + " s -> " + std::to_string(s.to) + " s");
      // Nothing read before the seek may arrive after the emptying: hold all
      // audio until the seek is carried out, then empty, then let it flow.
      r.sink.acceptAudio = false;
      r.demuxer.RequestSeek(s.to, s.from);
      // The pending flag falls once the Demuxer's thread has carried the seek out; clearing
      // earlier could let old audio in behind it.
      ASSERT_TRUE(WaitFor([&] { return !test::StateOf(r.demuxer).seekPending; }, kDeadlineMs));
      r.sink.Clear();
      // Set while audio is still refused, so that delivery resumes under the new limit: for the
      // seek to 9 s it stops near 10.5 s.
      r.sink.HoldAudioAfter(start + s.to + 1.5);
      r.sink.acceptAudio = true;
      ASSERT_TRUE(WaitFor([&] { return !r.sink.AudioPts().empty(); }, kDeadlineMs))
          << (log.Lines().empty() ? "" : log.Lines().back());
      // Checks the first audio after the seek: a target of 9 s accepts anything from 8 to 10 s
      // after the start.
      EXPECT_NEAR(r.sink.AudioPts().front() - start, static_cast<double>(s.to), 1.0);
      // Reading must also go on from there, not just deliver one packet at the right place.
      ASSERT_TRUE(
          WaitFor([&] { return r.sink.AudioPts().back() >= start + s.to + 1.4; }, kDeadlineMs));
    }
  }
}

std::string Ffv1(int w, int h) {
  // The size is part of the file name, so each size gets a clip of its own. The clip holds one
  // frame.
  return MakeClip("input_ffv1_" + std::to_string(w) + "x" + std::to_string(h) + ".mkv",
                  "-f lavfi -i color=c=gray:s=" + std::to_string(w) + "x" + std::to_string(h) +
                      ":r=25:d=0.04 -frames:v 1 -c:v ffv1");
}

// The colour source makes no 1 x 1 picture in 4:2:0; 4:4:4 has one.
std::string OnePixel() {
  return MakeClip("input_ffv1_1x1.mkv",
                  "-f lavfi -i color=c=gray:s=2x2:r=25:d=0.04 -vf scale=1:1 -pix_fmt yuv444p "
                  "-frames:v 1 -c:v ffv1");
}

// 16384 x 16384 is beyond what the ffmpeg tool makes: a 256 x 256 FFV1 clip
// whose Matroska header says 16384 x 16384 (both sizes are 2-byte numbers).
std::string Ffv1Declared16k() {
  const std::string base = Ffv1(256, 256);
  std::string bytes = ReadFile(base);
  for (const char id : {'\xB0', '\xBA'}) {  // PixelWidth, PixelHeight
    // The zero byte ends the literal, so three bytes are matched: the ID, 82 for a length of two,
    // and 01. The 00 behind them stays in the file and serves both values, turning 01 00 (256)
    // into 40 00 (16384).
    const std::string from = std::string(1, id) + "\x82\x01\x00";
    size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos);
    if (at != std::string::npos)
      bytes.replace(at, from.size(), std::string(1, id) + "\x82\x40\x00");
  }
  // Written under a new name, leaving the 256 x 256 clip as it was.
  return test::WriteFixtureFile("input_ffv1_16384x16384.mkv", bytes);
}

// Each refusal must come with a log line naming its cause, so a file that fails for some other
// reason does not pass.
TEST(DemuxerSetup, PicturesTooLargeOrTooSmallAreRefusedAtOpening) {
  const struct {
    std::string path;
    const char* why;
  } cases[] = {
      {Ffv1(1000000, 2), "Demuxer::OpenVideo: picture size 1000000x2 is outside"},
      // FFmpeg's own size check already refuses the decoder.
      {Ffv1Declared16k(), "Demuxer::OpenVideo: could not open codec"},
      {OnePixel(), "Demuxer::OpenVideo: picture size 1x1 is outside"},
      {Ffv1(8194, 2), "Demuxer::OpenVideo: picture size 8194x2 is outside"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Logs log;
    Demuxer d;
    EXPECT_EQ(d.Init(ToU16(c.path)), -1);
    EXPECT_TRUE(log.Has(c.why)) << "no log line says why: "
                                << (log.Lines().empty() ? "" : log.Lines().back());
    // A refused size must not leave a picture buffer allocated.
    EXPECT_EQ(test::StateOf(d).pictureBuffer, nullptr);
  }
  // The largest accepted size opens.
  Demuxer d;
  // Pins the limit from the other side: a width of 8192 opens, while 8194, the next even width, is
  // refused above.
  EXPECT_EQ(d.Init(ToU16(Ffv1(8192, 2))), 0);
}

TEST(DemuxerVideo, OddSizesDeliverTheEvenPart) {
  const struct { int w, h; } cases[] = {{321, 241}, {160, 121}, {3, 2}};
  for (const auto& c : cases) {
    const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
    SCOPED_TRACE(size);
    Playing r(MakeClip("input_odd_" + size + ".mkv",
                       "-f lavfi -i testsrc=size=" + size + ":rate=25:duration=0.4 -c:v ffv1"));
    // Clearing the lowest bit rounds down to even: 321x241 becomes 320x240, 160x121 becomes
    // 160x120, and 3x2 becomes 2x2.
    const int ew = c.w & ~1, eh = c.h & ~1;
    MediaInfo info{};
    ASSERT_EQ(r.demuxer.GetMediaInfo(&info), 0);
    // The size announced before playing must match that of the pictures delivered later.
    EXPECT_EQ(info.width, ew);
    EXPECT_EQ(info.height, eh);
    ASSERT_EQ(r.demuxer.Start(), 0);
    ASSERT_TRUE(r.ToEnd());
    std::vector<Sink::Picture> pics = r.sink.Pictures();
    // 0.4 s at 25 pictures a second: cropping must not cost a picture.
    ASSERT_EQ(pics.size(), 10u);
    for (const Sink::Picture& p : pics) {
      EXPECT_EQ(p.width, ew);
      EXPECT_EQ(p.height, eh);
      // A full luma plane and two quarter-size chroma planes: 320x240 gives 115200 bytes, and 2x2
      // gives 6.
      EXPECT_EQ(p.size, ew * eh * 3 / 2);
    }
  }
}

// Init on another thread: a path that blocks must not hang the test.
int InitWithin(Demuxer& d, const std::string& path, const std::string& fifo = "") {
  // The lambda refers to d and path, so this function must not return before the thread has
  // finished.
  auto result = std::async(std::launch::async, [&] { return d.Init(ToU16(path)); });
  if (result.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return result.get();
  if (!fifo.empty()) {
    // Let the blocked open go on.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) close(fd);
  }
  // Init has to finish before d can be destroyed by the caller.
  result.wait();
  ADD_FAILURE() << "Init blocked on " << path;
  // Neither 0 nor -1, so the caller's comparison fails as well, whichever result it expected.
  return -2;
}

TEST(DemuxerSetup, OnlyRegularFilesAreOpened) {
  const std::string dir = test::FreshDir("input_paths");
  const std::string fifo = dir + "/pipe.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir + "/folder.mp4";
  fs::create_directory(folder);
  const std::string device = dir + "/zero.mp4";
  // The link's name looks like a media file, but its target is a device that yields bytes without
  // end.
  fs::create_symlink("/dev/zero", device);
  const std::string clip = MakeClip("input_sine.wav", "-f lavfi -i sine=duration=1");
  const std::string link = dir + "/link.wav";
  fs::create_symlink(clip, link);

  // All three names end in .mp4, an extension that opens elsewhere in these tests, so the kind of
  // file is what gets them refused.
  for (const std::string& path : {fifo, folder, device}) {
    SCOPED_TRACE(path);
    Logs log;
    Demuxer d;
    EXPECT_EQ(InitWithin(d, path, fifo), -1);
    EXPECT_TRUE(log.Has("Demuxer::Init: Could not open input file extension: " + path));
  }
  Demuxer d;
  // The check must follow links: what counts is the target, here a regular file.
  EXPECT_EQ(InitWithin(d, link), 0) << "a symlink to a regular file opens";
}

// A clip with the sample-rate field of its header set to 2,000,000,000 Hz.
std::string AbsurdRateWav() {
  // Mono 16-bit sound at 8000 Hz has a byte rate of 16000. The two fields are adjacent, so
  // searching for both gives an eight-byte pattern, and both are raised together to keep the
  // header consistent.
  const std::string wav =
      MakeClip("input_8k.wav", "-f lavfi -i sine=sample_rate=8000:duration=1 -c:a pcm_s16le");
  // Sample rate and byte rate of the mono 16-bit "fmt " chunk.
  return Patched(wav, "input_absurd_rate.wav", Le32(8000) + Le32(16000),
                 Le32(2000000000) + Le32(4000000000u));
}

std::string AbsurdRateMkv() {
  // Video beside the sound, so something remains to play once the audio is left out.
  const std::string mkv = MakeClip("input_video_pcm.mkv",
                                   "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
                                   "-f lavfi -i sine=sample_rate=44100:duration=1 "
                                   "-c:v libx264 -pix_fmt yuv420p -c:a pcm_s16le");
  // The SamplingFrequency element: 8-byte float 44100.
  return Patched(mkv, "input_absurd_rate.mkv", std::string("\xB5\x88", 2) + Be64Double(44100.0),
                 std::string("\xB5\x88", 2) + Be64Double(2e9));
}

TEST(DemuxerAudio, AbsurdSampleRatesLeaveTheAudioOut) {
  {
    Logs log;
    Demuxer d;
    // The WAV has no other stream, so losing the audio means the opening as a whole fails.
    EXPECT_EQ(d.Init(ToU16(AbsurdRateWav())), -1) << "nothing left to play";
    EXPECT_TRUE(log.Has("Demuxer::OpenAudio: sample rate 2000000000 Hz"));
  }
  // Must come before the player, because the message is logged while its constructor runs Init.
  Logs log;
  Playing r(AbsurdRateMkv());
  EXPECT_TRUE(log.Has("Demuxer::OpenAudio: sample rate 2000000000 Hz"));
  EXPECT_FALSE(r.demuxer.HasAudio());
  EXPECT_TRUE(r.demuxer.HasVideo());
  ASSERT_EQ(r.demuxer.Start(), 0);
  ASSERT_TRUE(r.ToEnd());
  // One second at 25 pictures a second: dropping the audio must not disturb the video.
  EXPECT_EQ(r.sink.Pictures().size(), 25u);
  EXPECT_TRUE(r.sink.AudioPts().empty());
}

// Covers counts with a standard layout, 3 and 8, and counts without one, where the mixing cannot
// rely on named speaker positions.
TEST(DemuxerAudio, AnyChannelCountUpTo64IsMixedDownToStereo) {
  for (int channels : {3, 8, 10, 64}) {
    SCOPED_TRACE(std::to_string(channels) + " channels");
    // Every channel its own tone; the layout is unknown for 10 and 64.
    std::string exprs;
    for (int i = 0; i < channels; ++i) {
      if (i != 0) exprs += '|';
      // Channel 0 sounds at 300 Hz and channel 63 at 1560 Hz, well below the 4000 Hz that a rate
      // of 8000 can carry.
      exprs += "0.3*sin(" + std::to_string(300 + 20 * i) + "*2*PI*t)";
    }
    Logs log;
    Playing r(MakeClip("input_" + std::to_string(channels) + "ch.wav",
                       "-f lavfi -i aevalsrc=exprs='" + exprs + "':s=8000:d=0.5 -c:a pcm_s16le"));
    MediaInfo info{};
    ASSERT_EQ(r.demuxer.GetMediaInfo(&info), 0);
    // The media info reports the file's own count, not the stereo output asked for next.
    ASSERT_EQ(info.channels, channels);
    // Called before Start, so all audio delivered is already stereo.
    r.demuxer.ForceStereoOutput();  // what the instance does above two channels
    ASSERT_EQ(r.demuxer.Start(), 0);
    ASSERT_TRUE(r.ToEnd());
    EXPECT_EQ(r.sink.lastChannels, 2);
    const std::vector<int16_t> s = r.sink.Samples();
    // Two values make a frame, so half a second at 8000 Hz is about 8000 values.
    EXPECT_NEAR(static_cast<double>(s.size()) / 2 / 8000, 0.5, 0.05);
    double left = 0, right = 0;
    // Even positions are the left channel and odd ones the right. The bound keeps i + 1 inside the
    // vector if the count were odd.
    for (size_t i = 0; i + 1 < s.size(); i += 2) {
      left += std::abs(s[i]);
      right += std::abs(s[i + 1]);
    }
    // At least 1, so that no samples at all gives an average of 0 and fails the checks below
    // instead of dividing by zero.
    const double frames = std::max<double>(1.0, static_cast<double>(s.size()) / 2);
    // An average magnitude of 300 on a scale to 32767 is far above rounding noise, so a side that
    // received no channels is caught.
    EXPECT_GT(left / frames, 300) << "left is silent";
    EXPECT_GT(right / frames, 300) << "right is silent";
    // Mixing an unknown layout must not log anything either. The message part is evaluated only on
    // failure, when the list is not empty.
    EXPECT_TRUE(log.Lines().empty()) << log.Lines().front();
  }
}

TEST(DemuxerSetup, AWavWithoutSamplesHasAnUnknownDuration) {
  // The 44-byte header alone.
  const std::string path = MakeClip("input_header_only.wav",
                                    "-f lavfi -i anullsrc=r=44100:cl=mono -frames:a 0 "
                                    "-fflags +bitexact");
  Demuxer d;
  // A file with a valid header but no samples still opens; it is not treated as damaged.
  ASSERT_EQ(d.Init(ToU16(path)), 0);
  // Zero stands for an unknown length here, in whole seconds and in milliseconds alike.
  EXPECT_EQ(d.GetDuration(), 0);
  EXPECT_EQ(d.GetDurationMs(), 0);
}

}  // namespace
}  // namespace zorvex
