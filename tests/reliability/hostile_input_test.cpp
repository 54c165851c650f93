// SPDX-License-Identifier: LGPL-2.1-or-later
// Files and hosts that try to make the library hang, crash or speak out of
// turn: playlists naming a FIFO, a FIFO as the subtitle file, stream lists
// read while a chained Ogg replaces its tags, tags that are not UTF-8, and
// FFmpeg's own messages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>
#include <thread>

#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

namespace fs = std::filesystem;
using test::Library;
using test::RecordingListener;
using Clock = std::chrono::steady_clock;

// Runs fn on its own thread and waits up to timeoutMs. A call that never
// returns cannot be joined: the test reports it and ends the process, after
// `release` had a chance to free what it waits on.
bool ReturnsWithin(const char* what, int timeoutMs, std::function<void()> fn,
                   std::function<void()> release = {}) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> f = done->get_future();
  std::thread t([fn = std::move(fn), done] {
    fn();
    done->set_value();
  });
  if (f.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready) {
    t.join();
    return true;
  }
  ADD_FAILURE() << what << " did not return within " << timeoutMs << " ms";
  if (release) release();
  if (f.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
    t.join();
    return false;
  }
  std::fprintf(stderr, "FATAL: %s still blocked\n", what);
  std::fflush(stderr);
  _exit(3);
}

// A FIFO's reader blocked in open() goes on once a writer comes and goes.
void ReleaseFifo(const std::string& fifo) {
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
}

bool ValidUtf8(const char* s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  while (*p != 0) {
    int extra = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
    if (extra < 0) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
    }
    p += extra + 1;
  }
  return true;
}

// Pulls audio every 20 ms like an audio device until destroyed.
class Puller {
 public:
  explicit Puller(IMediaFile* f) : file(f), thread([this] { Loop(); }) {}
  ~Puller() {
    stop = true;
    thread.join();
  }

 private:
  void Loop() {
    uint8_t buf[8192];
    while (!stop) {
      uint32_t bytes = 0, rate = 0, ch = 0;
      file->ReadAudio(buf, &bytes, &rate, &ch, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  IMediaFile* file;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// Three Vorbis files end to end: at each link the Ogg demuxer frees the
// stream's tags and reads the next link's. A host listing the streams all
// the while must never read them as they are replaced, and sees each
// link's title as it comes.
TEST(HostileInput, StreamListInATightLoopOnAChainedOgg) {
  std::string chained;
  for (int i = 1; i <= 3; ++i) {
    const std::string link =
        test::MakeClip("hostile_link" + std::to_string(i) + ".ogg",
                       "-f lavfi -i sine=frequency=" + std::to_string(300 * i) +
                           ":sample_rate=44100:duration=1 -c:a libvorbis -metadata title=Link" +
                           std::to_string(i));
    std::ifstream in(link, std::ios::binary);
    chained.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string path = test::WriteFixtureFile("hostile_chained.ogg", chained);
  test::Instance inst(path);
  StreamList closed{};
  closed.size = sizeof closed;
  ASSERT_EQ(inst.file->Control(kControlListStreams, reinterpret_cast<intptr_t>(&closed), 0), 1);
  ASSERT_EQ(closed.count, 1);
  EXPECT_STREQ(closed.entries[0].title, "Link1") << "the file as it opens";
  ASSERT_EQ(inst.file->Open(), 1);
  std::set<std::string> titles;
  {
    Puller puller(inst.file);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (inst.listener.Count(kEventEndOfStream) == 0 && Clock::now() < deadline) {
      StreamList list{};
      list.size = sizeof list;
      ASSERT_EQ(inst.file->Control(kControlListStreams, reinterpret_cast<intptr_t>(&list), 0), 1);
      ASSERT_EQ(list.count, 1);
      titles.insert(list.entries[0].title);
    }
  }
  EXPECT_GE(inst.listener.Count(kEventEndOfStream), 1u) << "the chain did not play to its end";
  EXPECT_TRUE(titles.count("Link3")) << "the list follows the links as they play";
  for (const std::string& t : titles) {
    EXPECT_TRUE(t.empty() || t.rfind("Link", 0) == 0) << t;
  }
}

// Text files with an extension the library accepts whose demuxer (HLS,
// DASH, ffconcat) would open what they name: a FIFO that nobody writes, or
// a link to an endless device. Open refuses them at once, and a Close from
// another thread is never held up behind it.
TEST(HostileInput, PlaylistsNamingAFifoOrADeviceAreRefusedAtOnce) {
  const std::string dir = test::FreshDir("hostile_playlists");
  const std::string fifo = dir + "/pipe.ts";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/urandom", dir + "/random.ts");
  const char* kMpd =
      "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
      "mediaPresentationDuration=\"PT10S\" "
      "profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\"><Period><AdaptationSet "
      "mimeType=\"video/mp4\"><Representation id=\"1\" "
      "bandwidth=\"1000\"><BaseURL>%s</BaseURL></Representation></AdaptationSet></Period></"
      "MPD>\n";
  const char* kHls = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n%s\n#EXT-X-ENDLIST\n";
  const char* kConcat = "ffconcat version 1.0\nfile %s\n";
  const struct {
    const char* name;
    const char* format;
    const char* target;
  } cases[] = {
      {"hls_fifo.mp4", kHls, "pipe.ts"},           {"dash_fifo.mp4", kMpd, "pipe.ts"},
      {"concat_fifo.mkv", kConcat, "pipe.ts"},     {"hls_random.ts", kHls, "random.ts"},
      {"concat_random.mkv", kConcat, "random.ts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char text[1024];
    std::snprintf(text, sizeof text, c.format, c.target);
    const std::string path = dir + "/" + c.name;
    std::ofstream(path, std::ios::binary) << text;
    test::Instance inst(path);
    std::atomic<int> opened{-1};
    // Open alone, then Open with a Close from another thread beside it.
    ReturnsWithin(
        "Open", 1000, [&] { opened = inst.file->Open(); }, [&] { ReleaseFifo(fifo); });
    EXPECT_EQ(opened.load(), 0);
    std::thread opener([&] { inst.file->Open(); });
    ReturnsWithin(
        "Close beside an Open", 5000, [&] { inst.file->Close(); }, [&] { ReleaseFifo(fifo); });
    ReturnsWithin(
        "the Open beside a Close", 5000, [&] { opener.join(); }, [&] { ReleaseFifo(fifo); });
    EXPECT_EQ(inst.listener.Count(kEventPicture), 0u);
  }
}

// A subtitle file is taken only when it is a regular file (links followed),
// as discovery takes one: a FIFO is never opened (an open would wait for a
// writer), and neither it nor a folder is listed as the file that plays.
TEST(HostileInput, SubtitlePathThatIsNoRegularFileIsNotListed) {
  const std::string clip =
      test::MakeClip("hostile_av_1s.mkv",
                     "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i "
                     "sine=frequency=440:sample_rate=44100 -t 1 -c:v libx264 -pix_fmt yuv420p "
                     "-c:a aac -ac 2");
  const std::string dir = test::FreshDir("hostile_subtitle_paths");
  const std::string fifo = dir + "/fifo.srt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir + "/folder.srt";
  fs::create_directory(folder);
  const std::string real = dir + "/real.srt";
  std::ofstream(real) << "1\n00:00:00,000 --> 00:00:05,000\nHello\n";
  const std::string link = dir + "/link.srt";
  fs::create_symlink(real, link);
  const struct {
    std::string subtitle;
    bool listed;
  } cases[] = {{fifo, false}, {folder, false}, {real, true}, {link, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subtitle);
    RecordingListener listener;
    const std::u16string media = test::ToU16(clip);
    const std::u16string subtitle = test::ToU16(c.subtitle);
    CreateInstanceParams params{sizeof params, media.c_str(), &listener};
    params.subtitleSource = kSubtitleFile;
    params.subtitlePath = subtitle.c_str();
    IMediaFile* file = Library().createEx(&params);
    for (bool open : {false, true}) {
      SCOPED_TRACE(open ? "playing" : "closed");
      if (open) {
        ASSERT_EQ(file->Open(), 1);
      }
      StreamList list{};
      list.size = sizeof list;
      ReturnsWithin(
          "Control 104", 1000,
          [&] { file->Control(kControlListStreams, reinterpret_cast<intptr_t>(&list), 0); },
          [&] { ReleaseFifo(fifo); });
      bool fileListed = false;
      for (int i = 0; i < list.count; ++i) {
        if (list.entries[i].kind == kStreamSubtitle && list.entries[i].index == 0) {
          fileListed = true;
        }
      }
      EXPECT_EQ(fileListed, c.listed);
    }
    ReturnsWithin(
        "Close", 5000, [&] { file->Close(); }, [&] { ReleaseFifo(fifo); });
    Library().destroy(file);
  }
}

// Tags that are not UTF-8 (a Latin-1 title, a cut sequence) reach the host
// with U+FFFD in place of each broken byte; valid text stays as it is.
TEST(HostileInput, TitlesThatAreNotUtf8BecomeReplacementCharacters) {
  const struct {
    std::string planted;  // same length as the placeholder below
    std::string expected;
  } cases[] = {
      {"Caf\xE9 Noir!", "Caf\xEF\xBF\xBD Noir!"},                // Latin-1
      {"Cut \xE2\x82 end", "Cut \xEF\xBF\xBD\xEF\xBF\xBD end"},  // a sequence cut short
      {"\xC3\xA9t\xC3\xA9 ok", "\xC3\xA9t\xC3\xA9 ok"},          // valid: kept
  };
  const std::string placeholder = "PLACEHOLDR";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const std::string clip =
        test::MakeClip("hostile_title.mkv",
                       "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -c:a pcm_s16le "
                       "-metadata:s:a:0 title=" +
                           placeholder);
    std::ifstream in(clip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(bytes.find(placeholder), std::string::npos);
    std::string planted = c.planted;
    planted.resize(placeholder.size(), ' ');
    for (size_t at = bytes.find(placeholder); at != std::string::npos;
         at = bytes.find(placeholder, at)) {
      bytes.replace(at, placeholder.size(), planted);
    }
    const std::string path =
        test::WriteFixtureFile("hostile_title_" + std::to_string(n++) + ".mkv", bytes);
    test::Instance inst(path);
    StreamList list{};
    list.size = sizeof list;
    ASSERT_EQ(inst.file->Control(kControlListStreams, reinterpret_cast<intptr_t>(&list), 0), 1);
    ASSERT_EQ(list.count, 1);
    std::string expected = c.expected;
    while (!expected.empty() && expected.back() == ' ') expected.pop_back();
    std::string title = list.entries[0].title;
    while (!title.empty() && title.back() == ' ') title.pop_back();
    EXPECT_EQ(title, expected);
    EXPECT_TRUE(ValidUtf8(list.entries[0].title));
  }
}

// FFmpeg complains about a damaged stream; nothing of it reaches the
// host's stderr. Its errors come through the listener instead.
TEST(HostileInput, NoByteOnStderrFromAPlayingInstance) {
  const std::string clip =
      test::MakeClip("hostile_clean.ts",
                     "-f lavfi -i testsrc2=size=320x240:rate=25 -t 2 -c:v libx264 -pix_fmt "
                     "yuv420p -g 25 -f mpegts");
  std::ifstream in(clip, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Scramble the payload of a few packets: the decoder reports broken blocks.
  for (int k = 0; k < 4; ++k) {
    const size_t off = (bytes.size() * (k + 2) / 7) / 188 * 188 + 4;
    for (size_t j = off; j < off + 180 && j < bytes.size(); ++j) {
      bytes[j] = static_cast<char>((j * 37) & 0xff);
    }
  }
  const std::string path = test::WriteFixtureFile("hostile_damaged.ts", bytes);
  const std::string capture = test::OutputDir() + "/hostile_stderr.txt";
  std::fflush(stderr);
  const int saved = dup(2);
  ASSERT_GE(saved, 0);
  const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  close(fd);
  size_t ends = 0;
  std::vector<std::string> lines;
  {
    test::Instance inst(path);
    if (inst.file->Open() == 1) {
      inst.listener.WaitForCount(kEventEndOfStream, 1, 10000);
      ends = inst.listener.Count(kEventEndOfStream);
    }
    lines = inst.listener.LogLines();
  }
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(ends, 1u) << "the damaged clip did not play to its end";
  std::ifstream captured(capture, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(captured)),
                            std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "") << "bytes on stderr";
  bool ffmpegLine = false;
  for (const std::string& l : lines) ffmpegLine |= l.rfind("FFmpeg: ", 0) == 0;
  EXPECT_TRUE(ffmpegLine) << "FFmpeg's errors are routed to the listener";
}

}  // namespace
}  // namespace zorvex
