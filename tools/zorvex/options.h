// SPDX-License-Identifier: LGPL-2.1-or-later
// Command-line parsing of the zorvex tool. Parsing never touches the library;
// it fails with a one-line message for the user.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvex::tool {

struct Snapshot {
  int64_t atMs = 0;
  std::string path;
};

// One host action at a wall-clock time counted from Open.
struct TimedAction {
  enum Kind { kSeek, kPause, kResume };
  int64_t atMs = 0;
  Kind kind = kSeek;
  int64_t targetMs = 0;  // kSeek only
};

// What the library is asked to play (CreateInstanceParams).
struct TrackOptions {
  int audioTrack = 0;      // 0 default, k the k-th audio stream
  int subtitleSource = 0;  // 0 default, 1 none, 2 subtitleTrack, 3 subtitleFile
  int subtitleTrack = 0;
  std::string subtitleFile;
  int subtitleOutline = 0;  // pixels
  bool anyExtension = false;  // --any-extension
  int subtitleStyle = 0;    // 0 plain, 1 ASS/SSA with their own styles
  bool freeRunning = false;  // --fast: no clock, as fast as the file decodes
};

struct PlayOptions {
  std::string media;    // empty: the bundled sample
  std::string library;  // empty: beside the tool
  std::optional<int64_t> durationMs;
  bool quiet = false;
  bool window = false;    // --window: a window even beside outputs
  bool headless = false;  // --headless: never a window
  bool fast = false;      // --fast: the library's free-running mode, no window
  std::string eventsPath, wavPath, y4mPath;
  std::vector<Snapshot> snapshots;
  std::vector<TimedAction> actions;  // sorted by time
  TrackOptions tracks;
};

struct ProbeOptions {
  std::string media;
  std::string library;
  bool pretty = false;  // --pretty: indented JSON
  TrackOptions tracks;  // probe marks the streams this choice plays
};

struct CuesOptions {
  std::string subtitle;
  std::string media;  // --media: also tell which subtitle file it would pick
};

struct Command {
  enum Kind { kHelp, kVersion, kPlay, kProbe, kCues };
  Kind kind = kHelp;
  std::string helpTopic;  // kHelp: "" for all commands, else "play", "probe" or "cues"
  PlayOptions play;
  ProbeOptions probe;
  CuesOptions cues;
};

// Parses argv (without the program name). On failure returns false with a
// one-line message in *error.
bool ParseCommandLine(const std::vector<std::string>& args, Command* command, std::string* error);

// The help of one command ("play", "probe", "cues"), or of all for "".
std::string UsageText(const std::string& topic = "");

}  // namespace zorvex::tool
