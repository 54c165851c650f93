// SPDX-License-Identifier: LGPL-2.1-or-later
// The zorvex command run as a separate process on real clips: what it writes
// (events, WAV, Y4M, PNG, probe JSON) is checked against the clips.
#ifdef ZORVEX_TOOL_PATH

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/crc.h>
}

#include "zorvex/IMediaFile.h"
#include "tests/support/host_harness.h"
#include "tests/support/reference_decode.h"
#include "tests/support/test_support.h"

extern char** environ;

namespace zorvex::test {
namespace {

namespace fs = std::filesystem;

constexpr int kToolDeadlineMs = 60000;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with stdout and stderr in files, waited for with a deadline.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    static int counter = 0;
    dir_ = FreshDir("tool-run-" + std::to_string(++counter));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> envStrings;
    // The given variables replace inherited ones of the same name.
    for (char** e = environ; *e != nullptr; ++e) {
      std::string inherited = *e;
      std::string key = inherited.substr(0, inherited.find('=') + 1);
      bool replaced = std::any_of(env.begin(), env.end(),
                                  [&](const std::string& v) { return v.rfind(key, 0) == 0; });
      if (!replaced) envStrings.push_back(inherited);
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> cargs, cenv;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    for (const std::string& e : envStrings) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    if (posix_spawnp(&pid_, cargs[0], &actions, nullptr, cargs.data(), cenv.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0 && !exit_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // The exit status when the child has ended, without waiting.
  std::optional<int> Poll() {
    if (exit_ || pid_ <= 0) return exit_;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    return exit_;
  }

  // The exit status, or nullopt (after killing it) when the deadline passed.
  std::optional<int> Wait(int timeoutMs) {
    if (pid_ <= 0) return std::nullopt;
    if (!WaitFor([&] { return Poll().has_value(); }, timeoutMs)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return std::nullopt;
    }
    return exit_;
  }

  std::string Out() const { return ReadFile(dir_ + "/out"); }
  std::string Err() const { return ReadFile(dir_ + "/err"); }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

struct ToolRun {
  std::optional<int> exit;  // nullopt: the tool did not end before its deadline
  std::string out, err;
};

ToolRun RunTool(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), ZORVEX_TOOL_PATH);
  Child child(args, env);
  ToolRun run;
  run.exit = child.Wait(kToolDeadlineMs);
  run.out = child.Out();
  run.err = child.Err();
  return run;
}

// One JSON line of --events, fields read by name (the tool writes flat objects).
struct Event {
  std::map<std::string, std::string> fields;
  long long Int(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? -1 : std::atoll(it->second.c_str());
  }
  std::string Str(const std::string& key) const {
    auto it = fields.find(key);
    return it == fields.end() ? "" : it->second;
  }
  int event() const { return static_cast<int>(Int("event")); }
};

std::vector<Event> ReadEvents(const std::string& path) {
  std::vector<Event> events;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    Event e;
    size_t i = 1;
    while (i < line.size() && line[i] == '"') {
      size_t keyEnd = line.find('"', i + 1);
      std::string key = line.substr(i + 1, keyEnd - i - 1);
      size_t v = keyEnd + 2;
      std::string value;
      if (line[v] == '"') {
        size_t j = v + 1;
        for (; j < line.size() && line[j] != '"'; ++j) {
          if (line[j] == '\\') ++j;
          value += line[j];
        }
        i = j + 2;
      } else {
        size_t j = line.find_first_of(",}", v);
        value = line.substr(v, j - v);
        i = j + 1;
      }
      e.fields[key] = value;
    }
    events.push_back(e);
  }
  return events;
}

std::vector<Event> OfKind(const std::vector<Event>& events, int kind) {
  std::vector<Event> out;
  for (const Event& e : events) {
    if (e.event() == kind) out.push_back(e);
  }
  return out;
}

// The pictures of the file itself: the 2049 events after 2054 and before 2050.
std::vector<Event> FilePictures(const std::vector<Event>& events) {
  std::vector<Event> out;
  bool started = false;
  for (const Event& e : events) {
    if (e.event() == 2054) started = true;
    if (e.event() == 2050) break;
    if (started && e.event() == 2049) out.push_back(e);
  }
  return out;
}

// Pictures with consecutive repeats (same crc32) folded into one.
std::vector<Event> WithoutRepeats(const std::vector<Event>& pictures) {
  std::vector<Event> out;
  for (const Event& e : pictures) {
    if (out.empty() || out.back().Str("crc32") != e.Str("crc32")) out.push_back(e);
  }
  return out;
}

std::string OneLine(const std::string& text) {
  return text.size() > 300 ? text.substr(0, 300) + "..." : text;
}

// Video without audio, distinct pictures (testsrc2 draws a moving frame counter).
std::string VideoOnlyClip(const std::string& name, const std::string& size, int seconds) {
  return MakeClip(name, "-f lavfi -i testsrc2=size=" + size + ":rate=25:duration=" +
                            std::to_string(seconds) + " -c:v libx264 -pix_fmt yuv420p -g 10 -bf 0");
}

struct PictureCase {
  const char* clip;
  const char* size;
  int outWidth, outHeight;  // what the library delivers after letterboxing
};

class ToolPictures : public ::testing::TestWithParam<PictureCase> {};

TEST_P(ToolPictures, EveryPictureOfTheClipOnceThenEndOfStream) {
  const PictureCase& c = GetParam();
  std::string clip = VideoOnlyClip(c.clip, c.size, 2);
  std::string dir = FreshDir(std::string("pictures-") + c.clip);
  std::string events = dir + "/events.jsonl", y4m = dir + "/pictures.y4m";
  ToolRun run = RunTool({"play", clip, "--quiet", "--events", events, "--y4m", y4m});
  ASSERT_TRUE(run.exit.has_value()) << "zorvex play did not end: " << run.err;
  ASSERT_EQ(*run.exit, 0) << run.err;

  std::vector<Event> all = ReadEvents(events);
  ASSERT_EQ(OfKind(all, 2054).size(), 1u);
  ASSERT_EQ(OfKind(all, 2050).size(), 1u);

  // Every picture event describes an I420 picture of consistent size.
  for (const Event& e : OfKind(all, 2049)) {
    EXPECT_EQ(e.Int("color_format"), 2);
    EXPECT_EQ(e.Int("size"), e.Int("width") * e.Int("height") * 3 / 2);
    EXPECT_EQ(e.Str("crc32").size(), 8u);
  }
  // Before 2054 only the black stand-in (640x480) may come.
  for (const Event& e : all) {
    if (e.event() == 2054) break;
    if (e.event() == 2049) {
      EXPECT_EQ(e.Int("size"), 640 * 480 * 3 / 2);
    }
  }

  std::vector<Event> pictures = FilePictures(all);
  std::vector<Event> distinct = WithoutRepeats(pictures);
  std::set<std::string> crcs;
  for (const Event& e : pictures) {
    EXPECT_EQ(e.Int("width"), c.outWidth);
    EXPECT_EQ(e.Int("height"), c.outHeight);
    crcs.insert(e.Str("crc32"));
  }
  // 2 s at 25 fps; a picture the pacing found late is dropped (a loaded
  // machine), never shown twice.
  EXPECT_LE(distinct.size(), 50u);
  EXPECT_GE(distinct.size(), 25u) << "2 s at 25 fps";
  EXPECT_EQ(crcs.size(), distinct.size())
      << "a picture came twice, not as a repeat of the last one";

  // Positions and times never go back, and the end comes at the clip's end.
  for (size_t i = 1; i < pictures.size(); ++i) {
    EXPECT_GE(pictures[i].Int("pos_ms"), pictures[i - 1].Int("pos_ms"));
    EXPECT_GE(pictures[i].Int("t_ms"), pictures[i - 1].Int("t_ms"));
  }
  long long endPos = OfKind(all, 2050)[0].Int("pos_ms");
  EXPECT_GE(endPos, 1800);
  EXPECT_LE(endPos, 2100);
  // Anything after 2050 repeats the last picture.
  bool afterEnd = false;
  for (const Event& e : all) {
    if (e.event() == 2050) afterEnd = true;
    if (afterEnd && e.event() == 2049) {
      EXPECT_EQ(e.Str("crc32"), pictures.back().Str("crc32"));
    }
  }

  // The Y4M holds exactly the file's pictures, byte for byte.
  std::string bytes = ReadFile(y4m);
  std::string header = bytes.substr(0, bytes.find('\n') + 1);
  EXPECT_NE(header.find(" W" + std::to_string(c.outWidth) + " "), std::string::npos) << header;
  EXPECT_NE(header.find(" H" + std::to_string(c.outHeight) + " "), std::string::npos) << header;
  size_t frameBytes = static_cast<size_t>(c.outWidth * c.outHeight * 3 / 2);
  std::vector<std::string> y4mCrcs;
  for (size_t at = header.size(); at < bytes.size(); at += 6 + frameBytes) {
    ASSERT_EQ(bytes.compare(at, 6, "FRAME\n"), 0) << "at byte " << at;
    ASSERT_LE(at + 6 + frameBytes, bytes.size()) << "truncated frame";
    uint32_t crc = av_crc(av_crc_get_table(AV_CRC_32_IEEE_LE), 0xFFFFFFFFu,
                          reinterpret_cast<const uint8_t*>(bytes.data() + at + 6), frameBytes) ^
                   0xFFFFFFFFu;
    char hex[9];
    std::snprintf(hex, sizeof(hex), "%08x", crc);
    y4mCrcs.push_back(hex);
  }
  // It also holds the repeats after 2050 that came before the tool closed.
  ASSERT_GE(y4mCrcs.size(), pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    EXPECT_EQ(y4mCrcs[i], pictures[i].Str("crc32")) << "picture " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, ToolPictures,
                         ::testing::Values(PictureCase{"tool_v_320x180.mkv", "320x180", 320, 180},
                                           // wider than 16:9: letterboxed to 16:9
                                           PictureCase{"tool_v_320x120.mkv", "320x120", 320, 180}),
                         [](const auto& info) { return std::string(info.param.size); });

// Decodes the audio of a clip with the ffmpeg tool to 16-bit PCM.
std::vector<int16_t> DecodeAudio(const std::string& clip, int rate, int channels) {
  std::string raw = FreshDir("decoded") + "/audio.s16";
  std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + clip +
                    "' -map 0:a -f s16le -ar " + std::to_string(rate) + " -ac " +
                    std::to_string(channels) + " '" + raw + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  std::string bytes = ReadFile(raw);
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

int Peak(const std::vector<int16_t>& samples) {
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

struct WavCase {
  const char* clip;
  const char* args;
  int rate, channels;  // what the units carry
};

class ToolWav : public ::testing::TestWithParam<WavCase> {};

TEST_P(ToolWav, HoldsTheWholeAudioAtTheRateOfTheUnits) {
  const WavCase& c = GetParam();
  std::string clip = MakeClip(c.clip, c.args);
  std::string wav = FreshDir(std::string("wav-") + c.clip) + "/audio.wav";
  ToolRun run = RunTool({"play", clip, "--quiet", "--wav", wav});
  ASSERT_TRUE(run.exit.has_value()) << "zorvex play did not end: " << run.err;
  ASSERT_EQ(*run.exit, 0) << run.err;

  std::string bytes = ReadFile(wav);
  ASSERT_GE(bytes.size(), 44u);
  auto u16 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u16(20), 1u);   // PCM
  EXPECT_EQ(u16(34), 16u);  // bits
  EXPECT_EQ(u16(22), static_cast<uint32_t>(c.channels));
  EXPECT_EQ(u32(24), static_cast<uint32_t>(c.rate));
  EXPECT_EQ(u32(4), bytes.size() - 8);
  EXPECT_EQ(u32(40), bytes.size() - 44);
  // The reference: the clip decoded by the ffmpeg tool at the same rate and channels.
  std::vector<int16_t> reference = DecodeAudio(clip, c.rate, c.channels);
  ASSERT_FALSE(reference.empty());
  std::vector<int16_t> pulled(u32(40) / 2);
  std::memcpy(pulled.data(), bytes.data() + 44, pulled.size() * 2);
  EXPECT_NEAR(static_cast<double>(pulled.size()), static_cast<double>(reference.size()),
              reference.size() * 0.02);
  EXPECT_NEAR(static_cast<double>(Peak(pulled)), static_cast<double>(Peak(reference)),
              Peak(reference) * 0.1);
  EXPECT_GT(Peak(reference), 1000) << "the clip should carry a tone";
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ToolWav,
    ::testing::Values(WavCase{"tool_av_44k.mkv",
                              "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -f lavfi -i "
                              "sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:v libx264 "
                              "-pix_fmt yuv420p -c:a aac",
                              44100, 2},
                      // audio only; 22050 Hz is resampled to 44100
                      WavCase{"tool_a_22k.wav",
                              "-f lavfi -i sine=frequency=660:sample_rate=22050:duration=2 -ac 1",
                              44100, 1},
                      WavCase{"tool_a_48k.flac",
                              "-f lavfi -i sine=frequency=330:sample_rate=48000:duration=2 -ac 2",
                              48000, 2}),
    [](const auto& info) {
      std::string name = info.param.clip;
      for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Decodes a PNG with FFmpeg into packed RGB24.
bool DecodePng(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgb) {
  std::string bytes = ReadFile(path);
  if (bytes.empty()) return false;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool ok = avcodec_open2(ctx, codec, nullptr) == 0 &&
            av_new_packet(packet, static_cast<int>(bytes.size())) == 0;
  if (ok) {
    std::memcpy(packet->data, bytes.data(), bytes.size());
    ok = avcodec_send_packet(ctx, packet) == 0 && avcodec_receive_frame(ctx, frame) == 0 &&
         frame->format == AV_PIX_FMT_RGB24;
  }
  if (ok) {
    *width = frame->width;
    *height = frame->height;
    rgb->resize(static_cast<size_t>(frame->width) * frame->height * 3);
    for (int y = 0; y < frame->height; ++y) {
      std::memcpy(rgb->data() + static_cast<size_t>(y) * frame->width * 3,
                  frame->data[0] + static_cast<size_t>(y) * frame->linesize[0],
                  static_cast<size_t>(frame->width) * 3);
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&ctx);
  return ok;
}

TEST(ToolSnapshot, TakesTheFirstPictureAtOrAfterEachPosition) {
  // Red for the first second, blue for the second.
  std::string clip =
      MakeClip("tool_red_blue.mkv",
               "-f lavfi -i color=c=red:size=320x180:rate=25:duration=1 -f lavfi -i "
               "color=c=blue:size=320x180:rate=25:duration=1 -filter_complex concat=n=2:v=1:a=0 "
               "-c:v libx264 -pix_fmt yuv420p -g 10");
  std::string dir = FreshDir("snapshot");
  ToolRun run = RunTool({"play", clip, "--quiet", "--snapshot", "200:" + dir + "/at200.png",
                         "--snapshot", "1400:" + dir + "/at1400.png"});
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  ASSERT_EQ(*run.exit, 0) << run.err;

  struct Expect {
    const char* file;
    int r, g, b;
  };
  for (const Expect& e : {Expect{"/at200.png", 255, 0, 0}, Expect{"/at1400.png", 0, 0, 255}}) {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(DecodePng(dir + e.file, &width, &height, &rgb)) << e.file;
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 180);
    const uint8_t* centre = rgb.data() + (static_cast<size_t>(90) * 320 + 160) * 3;
    EXPECT_NEAR(centre[0], e.r, 40) << e.file;
    EXPECT_NEAR(centre[1], e.g, 40) << e.file;
    EXPECT_NEAR(centre[2], e.b, 40) << e.file;
  }
}

// --fast: the library's free-running mode. Every picture once, in order,
// and all the sound; a snapshot by the picture's own time.
TEST(ToolFast, EveryPictureOnceAllTheSoundAndSnapshotsByPictureTime) {
  const std::string clip =
      MakeClip("tool_fast_av.mkv",
               "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i "
               "sine=frequency=440:sample_rate=48000:duration=2 -ac 2 -c:v libx264 "
               "-pix_fmt yuv420p -c:a aac -shortest");
  const std::vector<uint32_t> reference = ReferencePictureCrcs(clip);
  ASSERT_EQ(reference.size(), 50u);
  const std::string dir = FreshDir("fast");
  const std::string y4m = dir + "/out.y4m", wav = dir + "/out.wav", events = dir + "/e.jsonl";
  ToolRun run =
      RunTool({"play", "--fast", clip, "--quiet", "--y4m", y4m, "--wav", wav, "--events", events});
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  ASSERT_EQ(*run.exit, 0) << run.err;

  const std::string bytes = ReadFile(y4m);
  const std::string header = bytes.substr(0, bytes.find('\n') + 1);
  EXPECT_NE(header.find(" W320 H240 F25:1 "), std::string::npos) << header;
  constexpr size_t kFrame = 320 * 240 * 3 / 2;
  std::vector<uint32_t> written;
  for (size_t at = header.size(); at < bytes.size(); at += 6 + kFrame) {
    ASSERT_EQ(bytes.compare(at, 6, "FRAME\n"), 0) << "at byte " << at;
    ASSERT_LE(at + 6 + kFrame, bytes.size()) << "truncated frame";
    written.push_back(Crc32(reinterpret_cast<const uint8_t*>(bytes.data() + at + 6), kFrame));
  }
  EXPECT_EQ(written, reference) << "every picture once, in order, as FFmpeg decodes it";

  // 2050 last, after as many pictures as the file has.
  const std::vector<Event> all = ReadEvents(events);
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back().event(), 2050);
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const Event& e) { return e.event() == 2049; }),
            50);

  // All the sound: within one 20 ms unit of the ffmpeg tool's decode.
  const std::vector<int16_t> decoded = DecodeAudio(clip, 48000, 2);
  const std::string sound = ReadFile(wav);
  ASSERT_GT(sound.size(), 44u);
  EXPECT_NEAR(static_cast<double>((sound.size() - 44) / 4), static_cast<double>(decoded.size() / 2),
              960.0);

  // Red for the first second, blue for the second: the snapshot at 1400 ms
  // is blue, as in playback.
  const std::string redBlue =
      MakeClip("tool_red_blue.mkv",
               "-f lavfi -i color=c=red:size=320x180:rate=25:duration=1 -f lavfi -i "
               "color=c=blue:size=320x180:rate=25:duration=1 -filter_complex concat=n=2:v=1:a=0 "
               "-c:v libx264 -pix_fmt yuv420p -g 10");
  const std::string png = dir + "/at1400.png";
  run = RunTool({"play", "--fast", redBlue, "--quiet", "--snapshot", "1400:" + png});
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  ASSERT_EQ(*run.exit, 0) << run.err;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(DecodePng(png, &width, &height, &rgb));
  const uint8_t* centre = rgb.data() + (static_cast<size_t>(90) * 320 + 160) * 3;
  EXPECT_NEAR(centre[0], 0, 40);
  EXPECT_NEAR(centre[2], 255, 40);
}

TEST(ToolSnapshot, APositionNeverReachedWarnsAfterTheWholeFilePlayed) {
  std::string clip = VideoOnlyClip("tool_v_320x180.mkv", "320x180", 2);
  std::string dir = FreshDir("snapshot-missed");
  std::string png = dir + "/late.png", events = dir + "/events.jsonl";
  ToolRun run =
      RunTool({"play", clip, "--quiet", "--events", events, "--snapshot", "60000:" + png});
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  EXPECT_EQ(*run.exit, 0) << run.err;
  EXPECT_NE(run.err.find("warning"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("60000"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(png));
  EXPECT_EQ(OfKind(ReadEvents(events), 2050).size(), 1u) << "playback stopped before the end";
}

TEST(ToolControl, SeekSkipsThePicturesInBetween) {
  std::string clip = VideoOnlyClip("tool_v_3s.mkv", "320x180", 3);
  std::string events = FreshDir("seek") + "/events.jsonl";
  ToolRun run = RunTool({"play", clip, "--quiet", "--events", events, "--seek-at", "400:2000"});
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  ASSERT_EQ(*run.exit, 0) << run.err;
  std::vector<Event> all = ReadEvents(events);
  std::vector<Event> pictures = WithoutRepeats(FilePictures(all));
  ASSERT_FALSE(pictures.empty());
  // 75 pictures without the seek; from about 0.4 s to the key picture before 2 s is skipped.
  EXPECT_LT(pictures.size(), 65u);
  EXPECT_GE(pictures.back().Int("pos_ms"), 2800);
  bool logged = false;
  for (const Event& e : OfKind(all, 2055)) {
    logged = logged || e.Str("text").find("SetPosEx") != std::string::npos;
  }
  EXPECT_TRUE(logged) << "no log line from the seek";
}

TEST(ToolControl, PauseRepeatsThePictureAndLosesNone) {
  std::string clip = VideoOnlyClip("tool_v_320x180.mkv", "320x180", 2);
  std::string events = FreshDir("pause") + "/events.jsonl";
  ToolRun run = RunTool({"play", clip, "--quiet", "--events", events, "--pause-at", "400:1200"});
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  ASSERT_EQ(*run.exit, 0) << run.err;
  std::vector<Event> all = ReadEvents(events);
  std::vector<Event> pictures = FilePictures(all);
  std::vector<Event> distinct = WithoutRepeats(pictures);
  // None lost to the pause: each of the 50 once and in order, shown or
  // dropped as late (a loaded machine), and the last one shown.
  const std::vector<uint32_t> reference = ReferencePictureCrcs(clip);
  ASSERT_EQ(reference.size(), 50u);
  std::map<std::string, int> place;
  for (size_t i = 0; i < reference.size(); ++i) {
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", reference[i]);
    place[hex] = static_cast<int>(i);
  }
  ASSERT_FALSE(distinct.empty());
  int last = -1;
  for (const Event& e : distinct) {
    auto it = place.find(e.Str("crc32"));
    ASSERT_NE(it, place.end()) << "not a picture of the file at " << e.Int("t_ms") << " ms";
    ASSERT_GT(it->second, last) << "a picture came twice or out of order";
    last = it->second;
  }
  EXPECT_EQ(last, 49) << "the last picture was not shown";
  // The pause (from 400 to 1600 ms after Open) repeats the picture on
  // screen; so it does the first one when the start came late within it. A
  // start after the pause (a very loaded machine) leaves nothing to repeat.
  const std::vector<Event> started = OfKind(all, 2054);
  ASSERT_EQ(started.size(), 1u);
  const int64_t start = started[0].Int("t_ms");
  if (start < 1600) {
    EXPECT_GT(pictures.size(), distinct.size())
        << "no picture was repeated while paused; the start came at " << start << " ms";
  }
  bool logged = false;
  for (const Event& e : OfKind(all, 2055)) {
    logged = logged || e.Str("text").find("Pause") != std::string::npos;
  }
  EXPECT_TRUE(logged) << "no log line from the pause";
}

TEST(ToolControl, DurationEndsPlaybackEarly) {
  std::string clip = VideoOnlyClip("tool_v_3s.mkv", "320x180", 3);
  std::string events = FreshDir("duration") + "/events.jsonl";
  ToolRun run = RunTool({"play", clip, "--quiet", "--events", events, "--duration-ms", "800"});
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  ASSERT_EQ(*run.exit, 0) << run.err;
  std::vector<Event> all = ReadEvents(events);
  EXPECT_TRUE(OfKind(all, 2050).empty()) << "the clip ran to its end";
  EXPECT_FALSE(FilePictures(all).empty());
  EXPECT_LT(WithoutRepeats(FilePictures(all)).size(), 75u);
}

TEST(ToolEvents, LogLinesAreUtf8JsonWithLevel) {
  std::string clip = VideoOnlyClip("tool_v_320x180.mkv", "320x180", 2);
  std::string events = FreshDir("logs") + "/events.jsonl";
  ToolRun run = RunTool({"play", clip, "--quiet", "--events", events, "--pause-at", "100:100"});
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  ASSERT_EQ(*run.exit, 0) << run.err;
  std::vector<Event> logs = OfKind(ReadEvents(events), 2055);
  ASSERT_FALSE(logs.empty());
  for (const Event& e : logs) {
    EXPECT_TRUE(e.Int("level") == 0 || e.Int("level") == 1) << e.Str("text");
    EXPECT_FALSE(e.Str("text").empty());
    EXPECT_EQ(e.fields.count("pos_ms"), 0u);
  }
}

TEST(ToolFailure, UnreadableFileNamesFileAndReason) {
  std::string bad = WriteFixtureFile("tool_garbage.mp4", std::string(4096, '\x5a'));
  ToolRun run = RunTool({"play", bad, "--quiet"});
  ASSERT_TRUE(run.exit.has_value()) << "zorvex did not end on a broken file";
  EXPECT_EQ(*run.exit, 1);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_NE(run.err.find(bad), std::string::npos) << run.err;
  // The reason comes from the library's log lines, not a fixed text of the tool.
  EXPECT_EQ(run.err.find("no log line"), std::string::npos) << run.err;
}

struct BadArgs {
  const char* name;
  int exit;                       // 2: the command line is wrong; 1: it failed at run time
  std::vector<std::string> args;  // "@clip" stands for a playable clip
};

class ToolBadArguments : public ::testing::TestWithParam<BadArgs> {};

TEST_P(ToolBadArguments, OneLineAndNonZeroExit) {
  std::string clip = VideoOnlyClip("tool_v_320x180.mkv", "320x180", 2);
  std::string notes = WriteFixtureFile("tool_notes.txt", "not media\n");
  std::vector<std::string> args;
  for (const std::string& a : GetParam().args) {
    args.push_back(a == "@clip" ? clip : a == "@notes" ? notes : a);
  }
  ToolRun run = RunTool(args);
  ASSERT_TRUE(run.exit.has_value()) << "zorvex hung";
  EXPECT_EQ(*run.exit, GetParam().exit) << OneLine(run.err);
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << OneLine(run.err);
  EXPECT_EQ(run.err.rfind("zorvex: ", 0), 0u) << OneLine(run.err);
  // A probe that reached the file answers scripts in JSON on stdout too.
  const bool probeOfAFile = args.size() == 2 && args[0] == "probe";
  if (probeOfAFile) {
    EXPECT_EQ(run.out.rfind("{\"file\":", 0), 0u) << OneLine(run.out);
  } else {
    EXPECT_TRUE(run.out.empty()) << OneLine(run.out);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolBadArguments,
    ::testing::Values(
        BadArgs{"NoCommand", 2, {}}, BadArgs{"UnknownCommand", 2, {"frobnicate"}},
        BadArgs{"MissingFile", 1, {"play", "/no/such/dir/clip.mp4"}},
        BadArgs{"Directory", 1, {"play", "/tmp"}},
        BadArgs{"UnsupportedExtension", 1, {"play", "@notes", "--quiet"}},
        BadArgs{"SnapshotWithoutColon", 2, {"play", "@clip", "--snapshot", "abc"}},
        BadArgs{"SnapshotWithoutFile", 2, {"play", "@clip", "--snapshot", "100"}},
        BadArgs{"SnapshotBadTime", 2, {"play", "@clip", "--snapshot", "x:a.png"}},
        BadArgs{"SnapshotNegative", 2, {"play", "@clip", "--snapshot", "-5:a.png"}},
        BadArgs{"SnapshotNotPng", 2, {"play", "@clip", "--snapshot", "100:a.jpg"}},
        BadArgs{"SnapshotNoValue", 2, {"play", "@clip", "--snapshot"}},
        BadArgs{"SnapshotEmptyInline", 2, {"play", "@clip", "--snapshot="}},
        BadArgs{"SeekWithoutTarget", 2, {"play", "@clip", "--seek-at", "500"}},
        BadArgs{"PauseBadLength", 2, {"play", "@clip", "--pause-at", "100:x"}},
        BadArgs{"DurationZero", 2, {"play", "@clip", "--duration-ms", "0"}},
        BadArgs{"DurationText", 2, {"play", "@clip", "--duration-ms", "ten"}},
        BadArgs{"DurationInlineText", 2, {"play", "@clip", "--duration-ms=ten"}},
        BadArgs{"FlagWithValue", 2, {"play", "@clip", "--quiet=yes"}},
        BadArgs{"UnknownOption", 2, {"play", "@clip", "--bogus"}},
        BadArgs{"UnknownInlineOption", 2, {"play", "@clip", "--bogus=1"}},
        BadArgs{"TwoMediaFiles", 2, {"play", "@clip", "@clip"}},
        BadArgs{"FastWithWindow", 2, {"play", "@clip", "--fast", "--window"}},
        BadArgs{"FastWithSeekAt", 2, {"play", "@clip", "--fast", "--seek-at", "100:500"}},
        BadArgs{"MissingLibrary", 1, {"play", "@clip", "--library", "/no/libzorvex.so"}},
        BadArgs{"EventsUnwritable", 1, {"play", "@clip", "--events", "/no/dir/e.jsonl"}},
        BadArgs{"HelpOnNothing", 2, {"help", "frobnicate"}}, BadArgs{"ProbeNoFile", 2, {"probe"}},
        BadArgs{"ProbeMissingFile", 1, {"probe", "/no/such/clip.mkv"}},
        BadArgs{"CuesNoFile", 2, {"cues"}},
        BadArgs{"CuesMissingFile", 1, {"cues", "/no/such/file.srt"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProbeCase {
  const char* clip;
  const char* args;
  bool audioOnly;
  int width, height;
  const char* videoCodec;
  const char* audioCodec;
};

class ToolProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ToolProbe, DescribesTheFile) {
  const ProbeCase& c = GetParam();
  std::string clip = MakeClip(c.clip, c.args);
  ToolRun run = RunTool({"probe", clip});
  ASSERT_TRUE(run.exit.has_value()) << run.err;
  ASSERT_EQ(*run.exit, 0) << run.err;
  ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
  // The flat fields come before "plays"; they are read as one event.
  std::string flat = run.out.substr(0, run.out.find(",\"plays\":")) + "}";
  std::string path = FreshDir("probe") + "/probe.json";
  std::ofstream(path) << flat << "\n";
  Event e = ReadEvents(path).at(0);
  EXPECT_EQ(e.Str("accepted"), "true");
  EXPECT_EQ(e.Str("opened"), "true");
  EXPECT_EQ(e.Str("audio_only"), c.audioOnly ? "true" : "false");
  EXPECT_EQ(e.Int("width"), c.width);
  EXPECT_EQ(e.Int("height"), c.height);
  EXPECT_EQ(e.Str("video_codec"), c.videoCodec);
  EXPECT_EQ(e.Str("audio_codec"), c.audioCodec);
  EXPECT_EQ(e.Int("file_size"), static_cast<long long>(fs::file_size(clip)));
  EXPECT_NEAR(static_cast<double>(e.Int("duration_ms")), 2000.0, 100.0);
  EXPECT_EQ(e.Int("rotation"), 0);
  EXPECT_NE(run.out.find(",\"logs\":["), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, ToolProbe,
    ::testing::Values(ProbeCase{"tool_av_44k.mkv",
                                "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -f lavfi -i "
                                "sine=frequency=440:sample_rate=44100:duration=2 -ac 2 -c:v "
                                "libx264 -pix_fmt yuv420p -c:a aac",
                                false, 320, 180, "h264", "aac"},
                      ProbeCase{"tool_a_48k.flac",
                                "-f lavfi -i sine=frequency=330:sample_rate=48000:duration=2 -ac 2",
                                true, 0, 0, "", "flac"}),
    [](const auto& info) { return info.param.audioOnly ? std::string("AudioOnly") : "Video"; });

TEST(ToolProbeRefused, NotAcceptedGivesJsonAndExitOne) {
  std::string notes = WriteFixtureFile("tool_notes.txt", "not media\n");
  ToolRun run = RunTool({"probe", notes});
  ASSERT_TRUE(run.exit.has_value());
  EXPECT_EQ(*run.exit, 1);
  EXPECT_NE(run.out.find("\"accepted\":false"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"opened\":false"), std::string::npos) << run.out;
}

TEST(ToolProbeRefused, AnyExtensionLetsFfmpegDecide) {
  const std::string sound = MakeClip("tool_any_ext.m4a", "-f lavfi -i sine=d=0.5 -c:a aac");
  ToolRun refused = RunTool({"probe", sound});
  ASSERT_TRUE(refused.exit.has_value());
  EXPECT_EQ(*refused.exit, 1) << refused.out;
  ToolRun probed = RunTool({"probe", "--any-extension", sound});
  ASSERT_TRUE(probed.exit.has_value());
  EXPECT_EQ(*probed.exit, 0) << probed.err;
  EXPECT_NE(probed.out.find("\"opened\":true"), std::string::npos) << probed.out;
  ToolRun played = RunTool({"play", "--quiet", "--any-extension", sound});
  ASSERT_TRUE(played.exit.has_value());
  EXPECT_EQ(*played.exit, 0) << played.err;
}

struct CuesCase {
  const char* name;
  const char* encoding;  // what the tool reports
  bool utf16;            // written as UTF-16LE with a byte-order mark
};

class ToolCues : public ::testing::TestWithParam<CuesCase> {};

TEST_P(ToolCues, ListsEveryCueInFileOrderAsUtf8) {
  const CuesCase& c = GetParam();
  const std::string text =
      "1\n00:00:01,000 --> 00:00:02,500\n\xe4\xbd\xa0\xe5\xa5\xbd \"quoted\"\n\n"
      "2\n00:00:03,000 --> 00:00:04,000\nLatin line\nsecond line\n\n";
  std::string bytes = text;
  if (c.utf16) {
    // UTF-16 subtitle files come with CR LF line ends, which the reader expects there.
    std::string crlf;
    for (char ch : text) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    std::u16string units = ToU16(crlf);
    bytes = "\xff\xfe";
    for (char16_t u : units) {
      bytes.push_back(static_cast<char>(u & 0xFF));
      bytes.push_back(static_cast<char>(u >> 8));
    }
  }
  std::string srt = WriteFixtureFile(std::string("tool_cues_") + c.name + ".srt", bytes);
  ToolRun run = RunTool({"cues", srt});
  ASSERT_TRUE(run.exit.has_value());
  ASSERT_EQ(*run.exit, 0) << run.err;
  std::string path = FreshDir(std::string("cues-") + c.name) + "/cues.jsonl";
  std::ofstream(path) << run.out;
  std::vector<Event> lines = ReadEvents(path);
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[0].Str("format"), "SubRip");
  EXPECT_EQ(lines[0].Str("encoding"), c.encoding);
  EXPECT_EQ(lines[1].Int("start_ms"), 1000);
  EXPECT_EQ(lines[1].Int("end_ms"), 2500);
  EXPECT_EQ(lines[1].Str("text"), "\xe4\xbd\xa0\xe5\xa5\xbd \"quoted\"");
  EXPECT_EQ(lines[2].Int("start_ms"), 3000);
  EXPECT_EQ(lines[2].Int("end_ms"), 4000);
  EXPECT_NE(run.out.find("\"Latin line\\nsecond line\""), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Encodings, ToolCues,
                         ::testing::Values(CuesCase{"Utf8", "Utf8NoBom", false},
                                           CuesCase{"Utf16", "Utf16Bom", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToolCuesMedia, NamesTheSubtitleFileOpenWouldChoose) {
  const std::string dir = FreshDir("cues-media");
  const std::string srt = dir + "/movie.srt";
  std::ofstream(srt) << "1\n00:00:01,000 --> 00:00:02,000\nx\n\n";
  std::ofstream(dir + "/Movie.Srt") << "1\n00:00:01,000 --> 00:00:02,000\ny\n\n";
  const std::string media = dir + "/movie.mp4";
  std::ofstream(media) << "not really media";
  ToolRun run = RunTool({"cues", srt, "--media", media});
  ASSERT_TRUE(run.exit.has_value());
  ASSERT_EQ(*run.exit, 0) << run.err;
  // Both names rank first; the first in name order wins. (Movie.Srt used to
  // be passed over for its extension's case.)
  EXPECT_NE(run.out.find("\"subtitle\":\"" + dir + "/Movie.Srt\""), std::string::npos) << run.out;
  std::ofstream(dir + "/other.mp4") << "not really media";
  ToolRun none = RunTool({"cues", srt, "--media", dir + "/other.mp4"});
  ASSERT_TRUE(none.exit.has_value());
  EXPECT_NE(none.out.find("\"subtitle\":null"), std::string::npos) << none.out;
}

// The flat objects of the JSON array under "key" in one line of JSON (the
// tool writes no nesting inside them), read as events.
std::vector<Event> FlatArray(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":[");
  if (at == std::string::npos) return {};
  size_t end = json.find(']', at);
  std::string lines;
  for (size_t open = json.find('{', at); open != std::string::npos && open < end;
       open = json.find('{', open + 1)) {
    lines += json.substr(open, json.find('}', open) - open + 1) + "\n";
  }
  std::string path = FreshDir("flat-" + key) + "/objects.jsonl";
  std::ofstream(path) << lines;
  return ReadEvents(path);
}

// One flat object under "key" (no array), read as an event.
Event FlatObject(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\":{");
  if (at == std::string::npos) return {};
  size_t open = json.find('{', at);
  std::string path = FreshDir("object-" + key) + "/object.json";
  std::ofstream(path) << json.substr(open, json.find('}', open) - open + 1) << "\n";
  return ReadEvents(path).at(0);
}

uint32_t Le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

uint32_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 8;
}

// A WAV file whose header agrees with its length; returns its rate and channels.
void ExpectValidWav(const std::string& bytes, uint32_t* rate, uint32_t* channels) {
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(Le16(bytes, 20), 1u);   // PCM
  EXPECT_EQ(Le16(bytes, 34), 16u);  // bits
  *channels = Le16(bytes, 22);
  *rate = Le32(bytes, 24);
  EXPECT_GT(*channels, 0u);
  EXPECT_GT(*rate, 0u);
  EXPECT_EQ(Le32(bytes, 28), *rate * *channels * 2);  // bytes per second
  EXPECT_EQ(Le16(bytes, 32), *channels * 2);          // block align
  EXPECT_EQ(Le32(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(Le32(bytes, 40), bytes.size() - 44);
}

class ToolInterrupt : public ::testing::TestWithParam<int> {};

TEST_P(ToolInterrupt, FinishesEveryOutputAndExits130) {
  std::string clip =
      MakeClip("tool_av_3s.mkv",
               "-f lavfi -i testsrc2=size=320x180:rate=25:duration=3 -f lavfi -i "
               "sine=frequency=440:sample_rate=48000:duration=3 -ac 2 -c:v libx264 -pix_fmt "
               "yuv420p -g 10 -c:a aac");
  std::string dir = FreshDir(std::string("interrupt-") + strsignal(GetParam()));
  std::string events = dir + "/events.jsonl", wav = dir + "/audio.wav", y4m = dir + "/out.y4m";
  Child tool(
      {ZORVEX_TOOL_PATH, "play", clip, "--quiet", "--events", events, "--wav", wav, "--y4m", y4m});
  ASSERT_TRUE(tool.started());
  const size_t frameBytes = 320 * 180 * 3 / 2;
  // Mid-play: pictures of the file and half a second of audio are on disk.
  auto size = [](const std::string& path) {
    std::error_code ec;
    auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<size_t>(n);
  };
  ASSERT_TRUE(
      WaitFor([&] { return size(y4m) > 5 * frameBytes && size(wav) > 44 + 48000 * 4 / 2; }, 30000))
      << tool.Err();
  ASSERT_FALSE(tool.Poll().has_value()) << "ended before the signal: " << tool.Err();
  kill(tool.pid(), GetParam());
  std::optional<int> exit = tool.Wait(kToolDeadlineMs);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 130) << tool.Err();

  uint32_t rate = 0, channels = 0;
  ExpectValidWav(ReadFile(wav), &rate, &channels);
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(channels, 2u);

  std::string text = ReadFile(events);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the last event line is cut";
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}') << line;
  }
  std::vector<Event> all = ReadEvents(events);
  EXPECT_TRUE(OfKind(all, 2050).empty()) << "the clip played to its end before the signal";

  std::string bytes = ReadFile(y4m);
  size_t header = bytes.find('\n') + 1;
  ASSERT_GT(header, 1u);
  EXPECT_EQ((bytes.size() - header) % (6 + frameBytes), 0u) << "a frame is cut";
  for (size_t at = header; at < bytes.size(); at += 6 + frameBytes) {
    ASSERT_EQ(bytes.compare(at, 6, "FRAME\n"), 0) << "at byte " << at;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolInterrupt, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) {
                           return std::string(info.param == SIGINT ? "SIGINT" : "SIGTERM");
                         });

TEST(ToolInfo, VersionNamesTheToolTheLoadedLibraryAndFfmpeg) {
  ToolRun run = RunTool({"--version"});
  ASSERT_TRUE(run.exit.has_value());
  EXPECT_EQ(*run.exit, 0) << run.err;
  EXPECT_EQ(run.out.rfind("zorvex 0.", 0), 0u) << run.out;
  const std::string loaded = "libzorvex " + std::to_string(ZORVEX_VERSION_MAJOR) + "." +
                             std::to_string(ZORVEX_VERSION_MINOR) + "." +
                             std::to_string(ZORVEX_VERSION_PATCH);
  EXPECT_NE(run.out.find(loaded), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("libavformat 59."), std::string::npos) << run.out;
  EXPECT_TRUE(run.err.empty()) << run.err;
}

struct HelpCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> shows, hides;
};

class ToolHelp : public ::testing::TestWithParam<HelpCase> {};

TEST_P(ToolHelp, PrintsTheCommandsOptionsOnStdout) {
  ToolRun run = RunTool(GetParam().args);
  ASSERT_TRUE(run.exit.has_value());
  EXPECT_EQ(*run.exit, 0) << run.err;
  EXPECT_TRUE(run.err.empty()) << run.err;
  for (const std::string& text : GetParam().shows) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text << " missing from:\n" << run.out;
  }
  for (const std::string& text : GetParam().hides) {
    EXPECT_EQ(run.out.find(text), std::string::npos) << text << " in:\n" << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolHelp,
    ::testing::Values(
        HelpCase{
            "All", {"--help"}, {"zorvex play", "zorvex probe", "zorvex cues", "Exit status"}, {}},
        HelpCase{"Play",
                 {"play", "--help"},
                 {"zorvex play", "--library", "-q, --quiet", "--window", "--opt=value"},
                 {"zorvex probe", "zorvex cues"}},
        // --help wins over the other arguments, even a bad one
        HelpCase{"PlayAmongOthers", {"play", "--bogus", "-h"}, {"zorvex play"}, {"zorvex cues"}},
        HelpCase{"Probe", {"probe", "-h"}, {"zorvex probe", "--library"}, {"zorvex play"}},
        HelpCase{"Cues", {"cues", "x.srt", "--help"}, {"zorvex cues", "--media"}, {"zorvex probe"}},
        HelpCase{"HelpCommand", {"help", "play"}, {"--snapshot"}, {"zorvex probe"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolOptions, ValuesAfterAnEqualsSignWorkAsSeparateOnes) {
  std::string clip = VideoOnlyClip("tool_v_3s.mkv", "320x180", 3);
  std::string dir = FreshDir("inline-values");
  ToolRun run = RunTool({"play", clip, "--quiet", "--events=" + dir + "/e.jsonl",
                         "--duration-ms=800", "--snapshot=200:" + dir + "/s.png"});
  ASSERT_TRUE(run.exit.has_value());
  ASSERT_EQ(*run.exit, 0) << run.err;
  std::vector<Event> all = ReadEvents(dir + "/e.jsonl");
  EXPECT_FALSE(FilePictures(all).empty());
  EXPECT_TRUE(OfKind(all, 2050).empty()) << "--duration-ms=800 did not stop the 3 s clip";
  EXPECT_TRUE(fs::exists(dir + "/s.png"));
}

TEST(ToolWav, AFileWithoutAudioGivesAValidEmptyWavAndSaysSo) {
  std::string clip = VideoOnlyClip("tool_v_320x180.mkv", "320x180", 2);
  std::string wav = FreshDir("wav-none") + "/audio.wav";
  ToolRun run = RunTool({"play", clip, "--quiet", "--wav", wav});
  ASSERT_TRUE(run.exit.has_value());
  ASSERT_EQ(*run.exit, 0) << run.err;
  std::string bytes = ReadFile(wav);
  uint32_t rate = 0, channels = 0;
  ExpectValidWav(bytes, &rate, &channels);
  EXPECT_EQ(bytes.size(), 44u);
  EXPECT_NE(run.err.find("no audio"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(wav), std::string::npos) << run.err;
}

struct RefusalCase {
  const char* name;
  const char* reason;  // what the one line must say
};

class ToolRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ToolRefusal, NamesTheRealCause) {
  const RefusalCase& c = GetParam();
  std::string file;
  if (std::string(c.name) == "Empty") file = WriteFixtureFile("tool_empty.mp4", "");
  if (std::string(c.name) == "Garbage") {
    file = WriteFixtureFile("tool_garbage.mp4", std::string(4096, '\x5a'));
  }
  if (std::string(c.name) == "Extension") file = WriteFixtureFile("tool_notes.txt", "not media\n");
  if (std::string(c.name) == "NoStreams") {
    std::string srt = WriteFixtureFile("tool_only.srt", "1\n00:00:00,500 --> 00:00:01,000\nx\n\n");
    file = MakeClip("tool_subtitles_only.mkv", "-i '" + srt + "' -c:s srt");
  }
  ASSERT_FALSE(file.empty());
  for (const char* command : {"play", "probe"}) {
    ToolRun run = RunTool({command, file, "--quiet"});
    if (std::string(command) == "probe") run = RunTool({command, file});
    ASSERT_TRUE(run.exit.has_value());
    EXPECT_EQ(*run.exit, 1) << command << ": " << run.err;
    const std::string& where = std::string(command) == "play" ? run.err : run.out;
    EXPECT_NE(where.find(c.reason), std::string::npos) << command << ": " << OneLine(where);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolRefusal,
                         ::testing::Values(RefusalCase{"Empty", "the file is empty"},
                                           RefusalCase{"Garbage", "FFmpeg cannot read it"},
                                           RefusalCase{"Extension",
                                                       "does not accept this extension"},
                                           RefusalCase{"NoStreams", "no audio or video stream"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToolProbeStreams, ListsEveryStreamAndWhichOnesPlay) {
  std::string srtA = WriteFixtureFile("tool_2a2s_a.srt", "1\n00:00:00,500 --> 00:00:01,000\na\n\n");
  std::string srtB = WriteFixtureFile("tool_2a2s_b.srt", "1\n00:00:00,500 --> 00:00:01,000\nb\n\n");
  std::string made = MakeClip(
      "tool_2a2s.mkv",
      "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=2 -f lavfi -i "
      "sine=frequency=660:sample_rate=44100:duration=2 -i '" +
          srtA + "' -i '" + srtB +
          "' -map 0:v -map 1:a -map 2:a -map 3 -map 4 -c:v libx264 -pix_fmt yuv420p -c:a:0 aac "
          "-ac:a:0 2 -c:a:1 libmp3lame -ac:a:1 1 -c:s srt -metadata:s:a:0 language=eng "
          "-metadata:s:a:1 language=fre -metadata:s:s:0 language=eng -metadata:s:s:1 "
          "language=ger -disposition:v:0 default -disposition:a:0 default -disposition:a:1 0 "
          "-disposition:s:0 0 "
          "-disposition:s:1 default");
  // A copy in a folder of its own, so a subtitle file can be put beside it.
  std::string dir = FreshDir("probe-streams");
  std::string clip = dir + "/film.mkv";
  fs::copy_file(made, clip);

  ToolRun run = RunTool({"probe", clip});
  ASSERT_TRUE(run.exit.has_value());
  ASSERT_EQ(*run.exit, 0) << run.err;
  std::vector<Event> streams = FlatArray(run.out, "streams");
  ASSERT_EQ(streams.size(), 5u) << run.out;
  struct Want {
    const char *kind, *codec, *language, *isDefault;
    int rate, channels;
  };
  const Want want[] = {{"video", "h264", "null", "true", 0, 0},
                       {"audio", "aac", "eng", "true", 48000, 2},
                       {"audio", "mp3", "fre", "false", 44100, 1},
                       {"subtitle", "subrip", "eng", "false", 0, 0},
                       {"subtitle", "subrip", "ger", "true", 0, 0}};
  for (size_t i = 0; i < 5; ++i) {
    const Event& e = streams[i];
    SCOPED_TRACE("stream " + std::to_string(i));
    EXPECT_EQ(e.Int("index"), static_cast<long long>(i));
    EXPECT_EQ(e.Str("kind"), want[i].kind);
    EXPECT_EQ(e.Str("codec"), want[i].codec);
    EXPECT_FALSE(e.Str("decoder").empty());
    if (i > 0) {
      EXPECT_EQ(e.Str("language"), want[i].language);
    }
    EXPECT_EQ(e.Str("default"), want[i].isDefault);
    if (want[i].rate > 0) {
      EXPECT_EQ(e.Int("sample_rate"), want[i].rate);
      EXPECT_EQ(e.Int("channels"), want[i].channels);
    }
  }
  EXPECT_EQ(streams[0].Int("width"), 320);
  EXPECT_EQ(streams[0].Int("height"), 180);
  EXPECT_EQ(streams[0].Str("frame_rate"), "25/1");
  EXPECT_EQ(streams[0].Str("sample_aspect_ratio"), "1:1");

  Event plays = FlatObject(run.out, "plays");
  EXPECT_EQ(plays.Int("video"), 0);
  EXPECT_TRUE(plays.Int("audio") == 1 || plays.Int("audio") == 2) << run.out;
  EXPECT_TRUE(plays.Int("subtitle") == 3 || plays.Int("subtitle") == 4) << run.out;
  EXPECT_EQ(plays.Str("subtitle_file"), "null");

  // A subtitle file beside the media wins over the streams inside it.
  std::ofstream(dir + "/film.srt") << "1\n00:00:00,500 --> 00:00:01,000\nbeside\n\n";
  ToolRun beside = RunTool({"probe", clip});
  ASSERT_TRUE(beside.exit.has_value());
  ASSERT_EQ(*beside.exit, 0) << beside.err;
  Event after = FlatObject(beside.out, "plays");
  EXPECT_EQ(after.Str("subtitle"), "null") << beside.out;
  EXPECT_EQ(after.Str("subtitle_file"), dir + "/film.srt");
}

TEST(ToolRotation, SnapshotsAndY4mAreUprightAsFfmpegShowsThem) {
  // Red over blue, stored with a display rotation.
  std::string base = MakeClip(
      "tool_red_over_blue.mp4",
      "-f lavfi -i 'color=c=red:size=320x90:rate=25:duration=1[a];color=c=blue:size=320x90:"
      "rate=25:duration=1[b];[a][b]vstack' -c:v libx264 -pix_fmt yuv420p -g 10");
  std::string clip =
      MakeClip("tool_rotated.mp4", "-i '" + base + "' -c copy -metadata:s:v rotate=90");
  std::string dir = FreshDir("rotation");
  // The reference: the ffmpeg tool's own decode, which turns the picture upright.
  std::string ref = dir + "/ref.png";
  ASSERT_EQ(std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + clip +
                         "' -frames:v 1 '" + ref + "'")
                            .c_str()),
            0);
  int refWidth = 0, refHeight = 0;
  std::vector<uint8_t> refRgb;
  ASSERT_TRUE(DecodePng(ref, &refWidth, &refHeight, &refRgb));
  ASSERT_EQ(refWidth, 180) << "the fixture is not rotated";
  ASSERT_EQ(refHeight, 320);

  ToolRun probe = RunTool({"probe", clip});
  ASSERT_TRUE(probe.exit.has_value());
  EXPECT_NE(probe.out.find("\"rotation\":3,\"rotation_degrees\":270"), std::string::npos)
      << probe.out;

  ToolRun run = RunTool({"play", clip, "--quiet", "--snapshot", "200:" + dir + "/shot.png", "--y4m",
                         dir + "/out.y4m"});
  ASSERT_TRUE(run.exit.has_value());
  ASSERT_EQ(*run.exit, 0) << run.err;
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  ASSERT_TRUE(DecodePng(dir + "/shot.png", &width, &height, &rgb));
  ASSERT_EQ(width, refWidth);
  ASSERT_EQ(height, refHeight);
  for (int y : {40, 280}) {
    for (int x : {20, 160}) {
      const size_t at = (static_cast<size_t>(y) * width + x) * 3;
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(rgb[at + c], refRgb[at + c], 40) << "at " << x << "," << y;
      }
    }
  }
  std::string y4m = ReadFile(dir + "/out.y4m");
  EXPECT_EQ(y4m.rfind("YUV4MPEG2 W180 H320 ", 0), 0u) << y4m.substr(0, 40);
}

// A virtual X display for one test; stops when it goes.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    // -noreset: by default the server resets whenever its last client
    // leaves, and a client that connects meanwhile is dropped. The test's
    // xwininfo, xdotool and grabs come and go while the tool starts, so its
    // SDL now and then found no display ("x11 not available"); a desktop's
    // session never leaves its server without a client.
    std::vector<std::string> argv = {"Xvfb", "-displayfd", fd,    "-screen",  "0",
                                     "800x600x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, cargs.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    // Xvfb writes the display number once it accepts clients.
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    std::string number;
    WaitFor(
        [&] {
          char ch;
          while (read(fds[0], &ch, 1) == 1) {
            if (ch == '\n') return true;
            number += ch;
          }
          return false;
        },
        10000);
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// The environment of a tool with --window on the virtual display.
std::vector<std::string> WindowEnv(const std::string& display) {
  // Mesa's software renderer draws on this thread alone: its render threads
  // tear down racing its own locks, which ThreadSanitizer reports.
  std::vector<std::string> env = {"DISPLAY=" + display, "SDL_AUDIODRIVER=dummy",
                                  "SDL_VIDEODRIVER=x11", "LP_NUM_THREADS=0"};
  // libdbus and the X libraries SDL loads keep blocks until exit; the tool's
  // own leaks are checked by every other test.
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
  return env;
}

TEST(ToolWindow, ShowsThePictureUnderAVirtualDisplay) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "Xvfb is not installed";
  // A flat orange picture, easy to find on a black screen, long enough to
  // outlast a slow start on a busy machine: a Ctrl-C ends it once seen.
  std::string clip = MakeClip(
      "tool_orange_20s.mkv",
      "-f lavfi -i color=c=0xE07020:size=320x180:rate=5:duration=20 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=20 -ac 2 -c:v libx264 -pix_fmt yuv420p "
      "-c:a aac");
  VirtualDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  std::vector<std::string> env = WindowEnv(x.display());
  Child tool({ZORVEX_TOOL_PATH, "play", clip, "--quiet", "--window", "--duration-ms", "20000"},
             env);
  ASSERT_TRUE(tool.started());

  std::string shot = FreshDir("window") + "/screen.rgb";
  std::string grab = "DISPLAY=" + x.display() +
                     " ffmpeg -nostdin -hide_banner -loglevel error -y -f x11grab -video_size "
                     "800x600 -i " +
                     x.display() + " -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + shot + "'";
  size_t orange = 0;
  bool seen = WaitFor(
      [&] {
        if (tool.Poll()) return false;  // ended early: judged below
        if (std::system(grab.c_str()) != 0) return false;
        std::string rgb = ReadFile(shot);
        orange = 0;
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
          int r = static_cast<uint8_t>(rgb[i]), g = static_cast<uint8_t>(rgb[i + 1]),
              b = static_cast<uint8_t>(rgb[i + 2]);
          if (std::abs(r - 0xE0) < 40 && std::abs(g - 0x70) < 40 && std::abs(b - 0x20) < 40) {
            ++orange;
          }
        }
        return orange >= 320u * 180u / 2;
      },
      15000);
  if (!tool.Poll()) kill(tool.pid(), SIGINT);
  std::optional<int> exit = tool.Wait(kToolDeadlineMs);
  ASSERT_TRUE(exit.has_value()) << "zorvex --window did not end";
  if (*exit == 2 && tool.Err().find("without SDL2") != std::string::npos) {
    GTEST_SKIP() << tool.Err();
  }
  EXPECT_TRUE(seen) << "the screen never showed the clip's picture; orange pixels: " << orange;
  EXPECT_EQ(*exit, 130) << tool.Err();  // ended by the Ctrl-C
}

// The geometry and name of the top-level window whose name starts with "zorvex".
struct XWindow {
  std::string id, name;
  int x = -1, y = -1, width = 0, height = 0;
};

std::optional<XWindow> FindToolWindow(const std::string& display) {
  std::string listing = FreshDir("xwininfo") + "/tree.txt";
  if (std::system(
          ("DISPLAY=" + display + " xwininfo -root -children > '" + listing + "' 2>&1").c_str()) !=
      0) {
    return std::nullopt;
  }
  std::istringstream lines(ReadFile(listing));
  for (std::string line; std::getline(lines, line);) {
    size_t quote = line.find("\"zorvex");
    if (quote == std::string::npos) continue;
    XWindow w;
    std::istringstream in(line);
    in >> w.id;
    w.name = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
    // 0x200008 "zorvex - ...": ("zorvex" "zorvex")  720x405+40+97  +40+97
    size_t classes = line.find(')', line.find('"', quote + 1));
    if (classes != std::string::npos && std::sscanf(line.c_str() + classes + 1, " %dx%d+%d+%d",
                                                    &w.width, &w.height, &w.x, &w.y) == 4) {
      return w;
    }
  }
  return std::nullopt;
}

TEST(ToolWindow, OpensCentredToFitTheScreenWithTheTimeAndAnswersItsKeys) {
  for (const char* tool : {"Xvfb", "xwininfo", "xdotool"}) {
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  // Larger than the 800x600 screen, and long enough to outlast a slow start
  // on a busy machine: the test ends it with q.
  std::string clip = MakeClip(
      "tool_big_20s.mkv",
      "-f lavfi -i testsrc2=size=1280x720:rate=5:duration=20 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=20 -ac 2 -c:v libx264 -pix_fmt yuv420p "
      "-preset ultrafast -c:a aac");
  VirtualDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  std::vector<std::string> env = WindowEnv(x.display());
  Child tool({ZORVEX_TOOL_PATH, "play", clip, "--quiet", "--window", "--duration-ms", "20000"},
             env);
  ASSERT_TRUE(tool.started());

  std::optional<XWindow> w;
  // Sized for the picture (not the first 640x360), moved to the centre (a
  // second X request after the resize, so it is waited for too) and the time
  // on the title.
  auto centred = [](const XWindow& win) {
    return std::abs(win.x + win.width / 2.0 - 400.0) <= 4.0 &&
           std::abs(win.y + win.height / 2.0 - 300.0) <= 4.0;
  };
  bool sized = WaitFor(
      [&] {
        if (tool.Poll()) return false;
        w = FindToolWindow(x.display());
        return w && w->width != 640 && centred(*w) && w->name.find(" / ") != std::string::npos;
      },
      15000);
  if (tool.Poll() && *tool.Poll() == 2 && tool.Err().find("without SDL2") != std::string::npos) {
    GTEST_SKIP() << tool.Err();
  }
  ASSERT_TRUE(w.has_value()) << "no window; the tool "
                              << (tool.Poll() ? "ended with " + std::to_string(*tool.Poll())
                                              : std::string("still runs"))
                              << ": " << tool.Err();
  EXPECT_TRUE(sized) << "never sized, centred and titled with the time: " << w->width << "x"
                     << w->height << "+" << w->x << "+" << w->y << " \"" << w->name << "\"";
  EXPECT_LE(w->width, 800 * 9 / 10);
  EXPECT_LE(w->height, 600 * 9 / 10);
  EXPECT_NEAR(w->width * 720.0 / w->height, 1280.0, 16.0) << "not the picture's shape";
  EXPECT_NEAR(w->x + w->width / 2.0, 400.0, 4.0) << "not centred";
  EXPECT_NEAR(w->y + w->height / 2.0, 300.0, 4.0) << "not centred";
  EXPECT_NE(w->name.find("00:0"), std::string::npos) << w->name;

  // m mutes (said on the title bar); h lists the keys.
  std::string key = "DISPLAY=" + x.display() + " xdotool key --window " + w->id + " ";
  ASSERT_EQ(std::system((key + "m").c_str()), 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        w = FindToolWindow(x.display());
        return w && w->name.find("[muted]") != std::string::npos;
      },
      5000))
      << (w ? w->name : "no window");
  ASSERT_EQ(std::system((key + "h").c_str()), 0);
  // The key list is written before q is read: SDL hands keys over in order.
  ASSERT_EQ(std::system((key + "q").c_str()), 0);
  std::optional<int> exit = tool.Wait(kToolDeadlineMs);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 0) << tool.Err();
  EXPECT_NE(tool.Err().find("9/0 or / and * volume, m mute"), std::string::npos) << tool.Err();
}

// With a display and no option, play is a player: a window, and an audio
// device (SDL's disk driver, which writes what it pulled) that pulls the
// sound at its own pace. A key shows its message on the picture; a click
// pauses.
TEST(ToolWindow, PlayOpensTheWindowPlaysTheSoundAndAnswersKeysAndClicks) {
  for (const char* tool : {"Xvfb", "xwininfo", "xdotool"}) {
    if (std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) != 0) {
      GTEST_SKIP() << tool << " is not installed";
    }
  }
  std::string clip = MakeClip(
      "tool_orange_tone_20s.mkv",
      "-f lavfi -i color=c=0xE07020:size=320x180:rate=5:duration=20 -f lavfi -i "
      "sine=frequency=440:sample_rate=48000:duration=20 -ac 2 -c:v libx264 -pix_fmt yuv420p "
      "-c:a aac");
  VirtualDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const std::string raw = FreshDir("window-sound") + "/device.raw";
  std::vector<std::string> env = WindowEnv(x.display());
  for (std::string& var : env) {
    if (var.rfind("SDL_AUDIODRIVER=", 0) == 0) var = "SDL_AUDIODRIVER=disk";
  }
  env.push_back("SDL_DISKAUDIOFILE=" + raw);
  Child tool({ZORVEX_TOOL_PATH, "play", clip, "--quiet"}, env);
  ASSERT_TRUE(tool.started());

  std::optional<XWindow> w;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (tool.Poll()) return false;
        w = FindToolWindow(x.display());
        return w && w->width == 320 && w->height == 180;
      },
      15000))
      << "no window of the picture's size; the tool: " << tool.Err();
  if (tool.Poll() && *tool.Poll() == 2) GTEST_SKIP() << tool.Err();

  // Counts the pixels of the window's top-left quarter that are near white:
  // the message's letters (the picture itself is orange).
  const std::string shot = FreshDir("window-osd") + "/screen.rgb";
  auto whiteInTopLeft = [&] {
    // Where the window is now: the tool sizes it to the picture first and
    // centres it after, so the place read when its size came may be stale.
    if (std::optional<XWindow> now = FindToolWindow(x.display())) w = now;
    std::string grab = "DISPLAY=" + x.display() +
                       " ffmpeg -nostdin -hide_banner -loglevel error -y -f x11grab "
                       "-draw_mouse 0 -video_size 800x600 -i " +
                       x.display() + " -frames:v 1 -f rawvideo -pix_fmt rgb24 '" + shot + "'";
    if (std::system(grab.c_str()) != 0) return -1;
    const std::string rgb = ReadFile(shot);
    int white = 0;
    for (int row = w->y; row < w->y + w->height / 2; ++row) {
      for (int col = w->x; col < w->x + w->width / 2; ++col) {
        const size_t at = (static_cast<size_t>(row) * 800 + col) * 3;
        if (at + 2 >= rgb.size()) continue;
        if (static_cast<uint8_t>(rgb[at]) > 200 && static_cast<uint8_t>(rgb[at + 1]) > 200 &&
            static_cast<uint8_t>(rgb[at + 2]) > 200) {
          ++white;
        }
      }
    }
    return white;
  };
  EXPECT_LT(whiteInTopLeft(), 10) << "white on the picture before any key";
  const std::string key = "DISPLAY=" + x.display() + " xdotool key --window " + w->id + " ";
  // The message stands 1.5 s; on a loaded machine a screen grab can take
  // about as long, so each look follows a fresh key (the volume steps down).
  int white = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        if (std::system((key + "9").c_str()) != 0) return false;
        white = whiteInTopLeft();
        return white >= 30;
      },
      10000))
      << "no message on the picture after a key: " << white << " white pixels";

  // A click on the picture pauses (said on the title bar).
  const std::string click = "DISPLAY=" + x.display() + " xdotool mousemove --window " + w->id +
                            " 160 90 click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  EXPECT_TRUE(WaitFor(
      [&] {
        w = FindToolWindow(x.display());
        return w && w->name.find("[paused]") != std::string::npos;
      },
      5000))
      << (w ? w->name : "no window");
  ASSERT_EQ(std::system((key + "q").c_str()), 0);
  std::optional<int> exit = tool.Wait(kToolDeadlineMs);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, 0) << tool.Err();

  // What the device pulled: the clip's 440 Hz tone, from its first sound to
  // the pause (where the device gets silence), at 90 % volume once the key came.
  const std::string bytes = ReadFile(raw);
  std::vector<int16_t> left(bytes.size() / 4);
  for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], bytes.data() + i * 4, 2);
  size_t first = 0;
  while (first < left.size() && std::abs(left[first]) < 100) ++first;
  size_t end = first, quiet = 0;
  for (; end < left.size() && quiet < 480; ++end) quiet = std::abs(left[end]) < 100 ? quiet + 1 : 0;
  const double seconds = static_cast<double>(end - quiet - first) / 48000.0;
  ASSERT_GT(seconds, 0.2) << "the device pulled " << left.size() << " samples, sound from "
                          << first;
  int crossings = 0;
  for (size_t i = first + 1; i < end - quiet; ++i) {
    if ((left[i - 1] < 0) != (left[i] < 0)) ++crossings;
  }
  EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 10.0);
}

// Two audio tracks (440 Hz eng, 880 Hz fra) and two subtitle tracks.
std::string TwoLanguageToolClip() {
  const std::string srt =
      WriteFixtureFile("tool_cue_one.srt", "1\n00:00:00,300 --> 00:00:01,700\nOne\n\n");
  return MakeClip("tool_two_languages.mkv",
                  "-f lavfi -i color=c=black:size=320x180:rate=25 -f lavfi -i "
                  "sine=f=440:sample_rate=48000 -f lavfi -i sine=f=880:sample_rate=48000 -i '" +
                      srt + "' -i '" + srt +
                      "' -t 2 -map 0:v -map 1:a -map 2:a -map 3:s -map 4:s -c:v libx264 "
                      "-pix_fmt yuv420p -c:a pcm_s16le -ac 1 -c:s srt -metadata:s:a:0 "
                      "language=eng -metadata:s:a:1 language=fra -metadata:s:s:1 language=fra");
}

TEST(ToolTracks, ProbeMarksTheStreamsAChoicePlays) {
  // Streams: 0 video, 1 and 2 audio, 3 and 4 subtitles.
  const std::string clip = TwoLanguageToolClip();
  const std::string named =
      WriteFixtureFile("tool_named.srt", "1\n00:00:00,300 --> 00:00:01,700\nX\n\n");
  const struct {
    std::vector<std::string> args;
    std::string plays;
  } cases[] = {
      {{}, R"("plays":{"video":0,"audio":1,"subtitle":3,"subtitle_file":null})"},
      {{"--audio-track", "2", "--subtitle-track", "2"},
       R"("plays":{"video":0,"audio":2,"subtitle":4,"subtitle_file":null})"},
      {{"--subtitle-track", "none"},
       R"("plays":{"video":0,"audio":1,"subtitle":null,"subtitle_file":null})"},
      {{"--audio-track", "9"},
       R"("plays":{"video":0,"audio":1,"subtitle":3,"subtitle_file":null})"},
      {{"--subtitle-file", named},
       R"("plays":{"video":0,"audio":1,"subtitle":null,"subtitle_file":")" + named + "\"}"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"probe", clip};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun run = RunTool(args);
    ASSERT_TRUE(run.exit.has_value()) << run.err;
    ASSERT_EQ(*run.exit, 0) << run.err;
    EXPECT_NE(run.out.find(c.plays), std::string::npos) << c.plays << "\n" << run.out;
  }
}

TEST(ToolTracks, AudioTrackOptionPlaysThatTone) {
  const std::string clip = TwoLanguageToolClip();
  for (int track : {1, 2}) {
    SCOPED_TRACE(track);
    const std::string wav = FreshDir("tracks-wav") + "/audio.wav";
    ToolRun run = RunTool({"play", clip, "--quiet", "--wav", wav, "--audio-track",
                           std::to_string(track), "--subtitle-outline", "2"});
    ASSERT_TRUE(run.exit.has_value()) << run.err;
    ASSERT_EQ(*run.exit, 0) << run.err;
    const std::string bytes = ReadFile(wav);
    ASSERT_GT(bytes.size(), 44u + 48000);
    std::vector<int16_t> pcm((bytes.size() - 44) / 2);
    std::memcpy(pcm.data(), bytes.data() + 44, pcm.size() * 2);
    int crossings = 0;
    for (size_t i = 4800; i < 48000 + 4800 && i < pcm.size(); ++i) {
      if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
    }
    EXPECT_NEAR(crossings / 2.0, track == 1 ? 440 : 880, 20);  // one second at 48 kHz mono
  }
}

TEST(ToolTracks, BadTrackArgumentsAreRefused) {
  const std::string clip = TwoLanguageToolClip();
  const std::vector<std::string> bad[] = {{"--audio-track", "0"},
                                          {"--audio-track", "x"},
                                          {"--subtitle-track", "-1"},
                                          {"--subtitle-outline", "17"},
                                          {"--subtitle-style", "bold"},
                                          {"--subtitle-file", ""}};
  for (const auto& extra : bad) {
    std::vector<std::string> args = {"play", clip, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    ToolRun run = RunTool(args);
    ASSERT_TRUE(run.exit.has_value());
    EXPECT_EQ(*run.exit, 2) << extra[0] << " " << extra[1];
  }
}

// A red square an ASS script places beside the clip shows in the styled
// look only; the plain look draws no colour.
TEST(ToolTracks, SubtitleStyleStyledDrawsTheScriptsOwnColourAndPlace) {
  const std::string clip =
      MakeClip("tool_styled_black.mp4",
               "-f lavfi -i color=c=black:size=320x180:rate=25:duration=1 -c:v libx264 "
               "-pix_fmt yuv420p");
  const std::string dir = FreshDir("tool_styled");
  std::filesystem::copy_file(clip, dir + "/movie.mp4");
  std::ofstream(dir + "/movie.ass", std::ios::binary)
      << "[Script Info]\nScriptType: v4.00+\nPlayResX: 160\nPlayResY: 90\n\n"
         "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, Bold, Outline, Shadow, "
         "Alignment\nStyle: Default,DejaVu Sans,20,&H00FFFFFF,0,0,0,7\n\n"
         "[Events]\nFormat: Layer, Start, End, Style, Text\n"
         "Dialogue: 0,0:00:00.00,0:00:01.00,Default,"
         "{\\pos(40,30)\\c&H0000FF&\\p1}m 0 0 l 20 0 20 20 0 20{\\p0}\n";
  for (const char* style : {"styled", "plain"}) {
    SCOPED_TRACE(style);
    const std::string shot = dir + "/" + style + ".png";
    ToolRun run = RunTool({"play", dir + "/movie.mp4", "--quiet", "--subtitle-style", style,
                           "--snapshot", "400:" + shot});
    ASSERT_TRUE(run.exit.has_value()) << run.err;
    ASSERT_EQ(*run.exit, 0) << run.err;
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    ASSERT_TRUE(DecodePng(shot, &width, &height, &rgb));
    ASSERT_EQ(width, 320);
    const uint8_t* square = rgb.data() + (static_cast<size_t>(80) * 320 + 100) * 3;
    const uint8_t* beside = rgb.data() + (static_cast<size_t>(80) * 320 + 140) * 3;
    if (std::string(style) == "styled") {
      EXPECT_GT(square[0], 200);
      EXPECT_LT(square[1], 60);
      EXPECT_LT(square[2], 60);
    } else {
      EXPECT_LT(square[0], 60);
    }
    EXPECT_LT(beside[0], 40);
  }
}

TEST(ToolTracks, WindowKeyASwitchesToTheNextAudioTrack) {
  if (std::system("command -v Xvfb >/dev/null 2>&1 && command -v xdotool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "Xvfb or xdotool is not installed";
  }
  const std::string clip = TwoLanguageToolClip();
  VirtualDisplay x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  std::vector<std::string> env = {"DISPLAY=" + x.display(), "SDL_AUDIODRIVER=dummy",
                                  "SDL_VIDEODRIVER=x11", "LP_NUM_THREADS=0"};
  const char* asan = std::getenv("ASAN_OPTIONS");
  env.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
  const std::string wav = FreshDir("tracks-window") + "/audio.wav";
  Child tool({ZORVEX_TOOL_PATH, "play", clip, "--quiet", "--window", "--wav", wav}, env);
  ASSERT_TRUE(tool.started());
  // Waits for the window, gives it the focus and presses a.
  const std::string key =
      "DISPLAY=" + x.display() +
      " timeout 10 xdotool search --sync --name zorvex windowfocus --sync key a";
  ASSERT_EQ(std::system(key.c_str()), 0);
  std::optional<int> exit = tool.Wait(kToolDeadlineMs);
  ASSERT_TRUE(exit.has_value());
  ASSERT_EQ(*exit, 0) << tool.Err();
  EXPECT_NE(tool.Err().find("audio: track 2"), std::string::npos) << tool.Err();
  const std::string bytes = ReadFile(wav);
  ASSERT_GT(bytes.size(), 44u + 48000);
  std::vector<int16_t> pcm((bytes.size() - 44) / 2);
  std::memcpy(pcm.data(), bytes.data() + 44, pcm.size() * 2);
  auto tone = [&](size_t from) {  // over 100 ms, 48 kHz mono
    int crossings = 0;
    for (size_t i = from + 1; i < from + 4800 && i < pcm.size(); ++i) {
      if ((pcm[i - 1] < 0) != (pcm[i] < 0)) ++crossings;
    }
    return crossings / 2.0 / 0.1;
  };
  // The key may come before the first unit (the window opens first), so
  // only the end is sure to be the second track; the tool starts on the first.
  EXPECT_NEAR(tone(pcm.size() - 4800), 880, 30) << "the second track after the key";
}


// What scripts read of each stream, on files of several kinds: every field is
// there, with the value ffprobe would give.
TEST(ToolProbeFields, EveryDocumentedFieldOnEachKindOfFile) {
  struct Case {
    const char* name;
    const char* args;
    const char* format;  // the container's short name
    // The first stream's expected values; "" leaves a field unchecked.
    const char* kind;
    const char* pixelFormat;
    const char* channelLayout;
    long long bitDepth;  // -1: null
    long long startMs;   // at least; -1: unchecked
    const char* title;
    bool attached;
  };
  const Case cases[] = {
      {"probe_h264_title.mkv",
       "-f lavfi -i testsrc2=size=160x90:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p "
       "-metadata:s:v:0 title=Main",
       "matroska,webm", "video", "yuv420p", "", 8, 0, "Main", false},
      {"probe_ffv1_10bit.mkv",
       "-f lavfi -i testsrc2=size=160x90:rate=25:duration=1 -c:v ffv1 -pix_fmt yuv420p10le",
       "matroska,webm", "video", "yuv420p10le", "", 10, 0, "null", false},
      {"probe_pcm_51.wav",
       "-f lavfi -i sine=duration=1:sample_rate=48000 -af "
       "'pan=5.1|FL=c0|FR=c0|FC=c0|LFE=c0|BL=c0|BR=c0' -c:a pcm_s16le",
       "wav", "audio", "", "5.1", 16, -1, "null", false},
      {"probe_ts_offset.ts",
       "-f lavfi -i sine=duration=1 -c:a mp2 -output_ts_offset 10", "mpegts", "audio", "",
       "mono", -1, 10000, "null", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string clip = MakeClip(c.name, c.args);
    ToolRun run = RunTool({"probe", clip});
    ASSERT_TRUE(run.exit.has_value()) << run.err;
    ASSERT_EQ(*run.exit, 0) << run.err;
    Event format = FlatObject(run.out, "format");
    EXPECT_EQ(format.Str("name"), c.format);
    EXPECT_FALSE(format.Str("long_name").empty());
    EXPECT_NE(run.out.find("\"file_duration_ms\":"), std::string::npos);
    std::vector<Event> streams = FlatArray(run.out, "streams");
    ASSERT_FALSE(streams.empty()) << run.out;
    const Event& e = streams[0];
    for (const char* key : {"title", "bit_rate", "start_time_ms", "attached_picture"}) {
      EXPECT_TRUE(e.fields.count(key)) << key << " missing: " << run.out;
    }
    EXPECT_EQ(e.Str("kind"), c.kind);
    EXPECT_EQ(e.Str("title"), c.title);
    EXPECT_EQ(e.Str("attached_picture"), c.attached ? "true" : "false");
    EXPECT_EQ(e.Str("bit_depth"), c.bitDepth < 0 ? "null" : std::to_string(c.bitDepth));
    if (c.startMs >= 0) {  // a TS adds its mux delay (up to 1.4 s) to the offset
      EXPECT_GE(e.Int("start_time_ms"), c.startMs);
      EXPECT_LE(e.Int("start_time_ms"), c.startMs + 1500);
    }
    if (std::string(c.kind) == "video") {
      EXPECT_EQ(e.Str("pixel_format"), c.pixelFormat);
    }
    if (std::string(c.kind) == "audio") {
      EXPECT_EQ(e.Str("channel_layout"), c.channelLayout);
    }
  }
}

TEST(ToolProbeFields, ACoverIsAnAttachedPictureAndPrettyIsTheSameObject) {
  std::string cover = MakeClip("probe_cover.png", "-f lavfi -i color=red:size=64x64 -frames:v 1");
  std::string clip = MakeClip("probe_cover.mp3", "-f lavfi -i sine=duration=1 -i '" + cover +
                                                     "' -map 0 -map 1 -c:a libmp3lame -c:v png "
                                                     "-disposition:v attached_pic");
  ToolRun flat = RunTool({"probe", clip});
  ToolRun pretty = RunTool({"probe", clip, "--pretty"});
  ASSERT_TRUE(flat.exit.has_value() && pretty.exit.has_value());
  ASSERT_EQ(*flat.exit, 0) << flat.err;
  std::vector<Event> streams = FlatArray(flat.out, "streams");
  ASSERT_EQ(streams.size(), 2u) << flat.out;
  EXPECT_EQ(streams[1].Str("attached_picture"), "true");
  EXPECT_EQ(streams[0].Str("attached_picture"), "false");
  // Indented, and the same JSON once the white space outside strings is gone.
  EXPECT_GT(std::count(pretty.out.begin(), pretty.out.end(), '\n'), 20);
  std::string squeezed;
  bool inString = false;
  for (size_t i = 0; i < pretty.out.size(); ++i) {
    char ch = pretty.out[i];
    if (ch == '"' && (i == 0 || pretty.out[i - 1] != '\\')) inString = !inString;
    if (inString || !std::isspace(static_cast<unsigned char>(ch))) squeezed += ch;
  }
  std::string flatOut = flat.out;
  flatOut.erase(std::remove(flatOut.begin(), flatOut.end(), '\n'), flatOut.end());
  EXPECT_EQ(squeezed, flatOut);
}

// Every failure is one JSON object on stdout with a stable code, and exit 1.
TEST(ToolProbeFailures, EachCauseGivesItsCodeAsJson) {
  const std::string dir = FreshDir("probe-failures");
  struct Case {
    std::string path;
    const char* code;
  };
  const Case cases[] = {
      {dir + "/missing.mkv", "not_found"},
      {dir, "not_a_regular_file"},
      {WriteFixtureFile("probe_notes.txt", "not media\n"), "extension_not_accepted"},
      {WriteFixtureFile("probe_empty.mkv", ""), "empty_file"},
      {WriteFixtureFile("probe_garbage.mkv", std::string(4096, '\x5a')), "not_media"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ToolRun run = RunTool({"probe", c.path});
    ASSERT_TRUE(run.exit.has_value());
    EXPECT_EQ(*run.exit, 1);
    ASSERT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(run.out.front(), '{');
    Event error = FlatObject(run.out, "error");
    EXPECT_EQ(error.Str("code"), c.code) << run.out;
    EXPECT_FALSE(error.Str("message").empty());
  }
}

// A name that is not UTF-8 reaches the library byte for byte; the JSON stays valid.
TEST(ToolNames, ANameThatIsNotUtf8PlaysAndProbes) {
  std::string made = MakeClip("tool_latin1_name.webm",
                              "-f lavfi -i testsrc2=size=160x90:rate=25:duration=1 -f lavfi -i "
                              "sine=duration=1 -c:v libvpx -c:a libvorbis");
  const std::string clip = FreshDir("latin1-name") + "/caf\xe9.webm";
  fs::copy_file(made, clip);
  ToolRun probe = RunTool({"probe", clip});
  ASSERT_TRUE(probe.exit.has_value());
  EXPECT_EQ(*probe.exit, 0) << probe.out << probe.err;
  EXPECT_NE(probe.out.find("\"opened\":true"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("caf\xEF\xBF\xBD.webm"), std::string::npos) << "U+FFFD in the JSON";
  EXPECT_EQ(probe.out.find('\xe9'), std::string::npos) << "a raw Latin-1 byte in the JSON";
  const std::string wav = FreshDir("latin1-name-out") + "/a.wav";
  ToolRun play = RunTool({"play", clip, "--quiet", "--wav", wav});
  ASSERT_TRUE(play.exit.has_value());
  EXPECT_EQ(*play.exit, 0) << play.err;
  EXPECT_GT(fs::file_size(wav), 44u + 48000u);  // more than a quarter second of sound
}

// The Y4M header states the file's own frame rate.
TEST(ToolY4m, TheHeaderCarriesTheFilesFrameRate) {
  struct Case {
    const char* name;
    const char* rate;
    const char* header;
  } cases[] = {{"y4m_rate_24.mkv", "24", " F24:1 "},
               {"y4m_rate_ntsc.mkv", "30000/1001", " F30000:1001 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string clip = MakeClip(c.name, std::string("-f lavfi -i testsrc2=size=160x90:rate=") +
                                            c.rate + ":duration=0.5 -c:v libx264 -pix_fmt yuv420p");
    const std::string y4m = FreshDir(std::string("y4m-rate-") + c.name) + "/v.y4m";
    ToolRun run = RunTool({"play", clip, "--quiet", "--y4m", y4m});
    ASSERT_TRUE(run.exit.has_value());
    ASSERT_EQ(*run.exit, 0) << run.err;
    std::string bytes = ReadFile(y4m);
    std::string header = bytes.substr(0, bytes.find('\n'));
    EXPECT_NE(header.find(c.header), std::string::npos) << header;
  }
}

// A full disk: the first failed write is named at once with its cause, that
// output stops with a valid header for what was written, and the exit is 1.
// The disk is a small tmpfs in a mount namespace of the tool's own. Also
// when another output fills the disk first: the first picture of a Y4M
// takes more than the disk holds while the WAV's header may still sit in
// its buffer.
TEST(ToolOutputs, AFullDiskIsSaidAtOnceAndLeavesAValidWav) {
  if (geteuid() != 0 || std::system("command -v unshare >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs root and unshare for a private tmpfs";
  }
  struct Case {
    const char* name;
    const char* clip;  // MakeClip's arguments
    bool y4m;          // a Y4M beside the WAV
    const char* full;  // the output said to fill the disk
    uint32_t rate, channels;
    size_t minWavBytes;
  };
  const Case cases[] = {
      {"tool_full_disk.mkv",
       "-f lavfi -i testsrc2=size=160x90:rate=25:duration=2 -f lavfi -i "
       "sine=duration=2:sample_rate=48000 -ac 2 -c:v libx264 -pix_fmt yuv420p -c:a flac",
       false, "a.wav", 48000, 2, 32768},
      {"tool_full_disk_y4m.mkv",
       "-f lavfi -i testsrc2=size=640x360:rate=25:duration=1 -f lavfi -i "
       "sine=duration=1:sample_rate=8000 -ac 1 -c:v libx264 -pix_fmt yuv420p -c:a flac",
       true, "v.y4m", 8000, 1, 44},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string clip = MakeClip(c.name, c.clip);
    const std::string disk = FreshDir(std::string("full-disk-") + c.name);
    const std::string keep = FreshDir(std::string("full-disk-keep-") + c.name);
    const std::string script = "mount -t tmpfs -o size=64k tmpfs '" + disk + "' || exit 99; '" +
                               ZORVEX_TOOL_PATH + "' play '" + clip + "' --quiet --wav '" + disk +
                               "/a.wav'" + (c.y4m ? " --y4m '" + disk + "/v.y4m'" : std::string()) +
                               "; rc=$?; cp '" + disk + "/a.wav' '" + keep + "/'; exit $rc";
    Child child({"unshare", "-m", "--propagation", "private", "sh", "-c", script});
    std::optional<int> exit = child.Wait(kToolDeadlineMs);
    ASSERT_TRUE(exit.has_value());
    if (*exit == 99) GTEST_SKIP() << "no tmpfs can be mounted here: " << child.Err();
    EXPECT_EQ(*exit, 1) << child.Err();
    const std::string err = child.Err();
    EXPECT_NE(err.find(disk + "/" + c.full + ": No space left on device"), std::string::npos)
        << err;
    if (!c.y4m) {
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << "said once: " << err;
    }
    uint32_t rate = 0, channels = 0;
    const std::string bytes = ReadFile(keep + "/a.wav");
    ExpectValidWav(bytes, &rate, &channels);
    EXPECT_EQ(rate, c.rate);
    EXPECT_EQ(channels, c.channels);
    EXPECT_GE(bytes.size(), c.minWavBytes);
  }
}

}  // namespace
}  // namespace zorvex::test

#endif  // ZORVEX_TOOL_PATH
