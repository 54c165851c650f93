// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/zorvex/options.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace zorvex::tool {

namespace {

// Accepts only a complete run of decimal digits: from_chars takes no leading space or '+', "12ms"
// fails because parsing stops before the end, and a number too large for int64_t fails through ec.
// "-5" parses and is then refused by the sign check, so *value may have been written even when
// this returns false.
bool ParseMs(const std::string& text, int64_t* value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end && *value >= 0;
}

// "A:B" with A a non-negative integer; B returned as text.
bool SplitAt(const std::string& text, int64_t* first, std::string* rest) {
  // The first colon splits, so a file name may hold more of them: "1500:a:b.png" gives 1500 and
  // "a:b.png".
  size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  *rest = text.substr(colon + 1);
  // The rest is stored before the number is checked, so *rest can be filled although the result is
  // false.
  return ParseMs(text.substr(0, colon), first);
}

// Needs at least one character before the extension: "a.PNG" passes, ".png" alone does not.
bool EndsWithPng(const std::string& path) {
  if (path.size() < 5) return false;
  std::string ext = path.substr(path.size() - 4);
  // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
  // of a non-ASCII name can be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".png";
}

// Walks the arguments of one subcommand: options with a value (as
// "--opt value" or "--opt=value"), flags, and positional arguments.
class ArgReader {
 public:
  // Keeps a reference to args, so the vector must outlive the reader. ParseCommandLine starts it
  // at 1, past the command word.
  ArgReader(const std::vector<std::string>& args, size_t start) : args_(args), i_(start) {}
  bool Done() const { return i_ >= args_.size(); }
  // The next argument; of "--opt=value" only "--opt", the value kept for Value.
  std::string Next() {
    // There is no bounds check here; callers test Done first.
    std::string arg = args_[i_++];
    // Forgets a value the previous option did not consume, so it cannot be handed to this one.
    inline_.reset();
    size_t eq = arg.find('=');
    // Only arguments starting with "--" are split, so a media file named "a=b.mkv" stays whole.
    // The first '=' counts: "--wav=a=b.wav" gives "--wav" and "a=b.wav".
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inline_ = arg.substr(eq + 1);
      arg.resize(eq);
    }
    return arg;
  }
  bool Value(const std::string& option, std::string* value, std::string* error) {
    // "--opt=" counts as a value, an empty one. Callers that cannot use an empty value check for
    // it themselves.
    if (inline_) {
      *value = *inline_;
      inline_.reset();
      return true;
    }
    // Without an inline value the next argument is consumed as it stands, even if it begins with
    // '-'.
    if (Done()) {
      *error = option + " needs a value";
      return false;
    }
    *value = args_[i_++];
    return true;
  }
  // For a flag: "--flag=value" is an error.
  bool NoValue(const std::string& option, std::string* error) {
    // Each flag's branch has to call this, because the following Next drops an inline value
    // without a word.
    if (!inline_) return true;
    *error = option + " takes no value";
    return false;
  }

 private:
  const std::vector<std::string>& args_;
  size_t i_;
  // Text after '=' of the argument Next returned last. Unset means there was no '=', which differs
  // from an empty string.
  std::optional<std::string> inline_;
};

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// Keep this list in step with ParseTrackOption: its last branch takes whatever it has not matched
// for --subtitle-outline, so a name added only here would be parsed as an outline width.
bool IsTrackOption(const std::string& arg) {
  return arg == "--audio-track" || arg == "--subtitle-track" || arg == "--subtitle-file" ||
         arg == "--subtitle-outline" || arg == "--subtitle-style";
}

// Accepts 0 to limit inclusive. As limit is an int, the cast below loses nothing, and *value stays
// untouched on failure.
bool ParseCount(const std::string& text, int limit, int* value) {
  int64_t n = 0;
  if (!ParseMs(text, &n) || n > limit) return false;
  *value = static_cast<int>(n);
  return true;
}

// One of the IsTrackOption options, with its value still to read.
bool ParseTrackOption(const std::string& arg, ArgReader& in, TrackOptions* tracks,
                      std::string* error) {
  std::string value;
  if (!in.Value(arg, &value, error)) return false;
  if (arg == "--audio-track") {
    // ParseCount lets 0 through, but in TrackOptions 0 means the default track, so a typed 0 is
    // refused separately.
    if (!ParseCount(value, 1 << 20, &tracks->audioTrack) || tracks->audioTrack == 0) {
      *error = "--audio-track wants a track number from 1, got '" + value + "'";
      return false;
    }
  } else if (arg == "--subtitle-track") {
    if (value == "none") {
      // Only the source changes; a track number or file from an earlier option stays stored. The
      // last --subtitle-track or --subtitle-file on the line therefore decides which one is used.
      tracks->subtitleSource = 1;
    } else if (ParseCount(value, 1 << 20, &tracks->subtitleTrack) && tracks->subtitleTrack > 0) {
      tracks->subtitleSource = 2;
    } else {
      *error = "--subtitle-track wants a track number from 1 or 'none', got '" + value + "'";
      return false;
    }
  } else if (arg == "--subtitle-file") {
    // Value passes "--subtitle-file=" on as an empty string, so it is caught here.
    if (value.empty()) {
      *error = "--subtitle-file needs a non-empty value";
      return false;
    }
    tracks->subtitleSource = 3;
    tracks->subtitleFile = value;
  } else if (arg == "--subtitle-style") {
    if (value == "plain") {
      tracks->subtitleStyle = 0;
    } else if (value == "styled") {
      tracks->subtitleStyle = 1;
    } else {
      *error = "--subtitle-style wants 'plain' or 'styled', got '" + value + "'";
      return false;
    }
  } else if (!ParseCount(value, 16, &tracks->subtitleOutline)) {
    *error = "--subtitle-outline wants 0 to 16 pixels, got '" + value + "'";
    return false;
  }
  return true;
}

// Reads all arguments first and checks combinations afterwards, so conflicts are found in whatever
// order the options come. Single-valued options keep their last occurrence, while snapshots, seeks
// and pauses accumulate.
bool ParsePlay(ArgReader& in, PlayOptions* play, std::string* error) {
  std::vector<std::string> positional;
  while (!in.Done()) {
    std::string arg = in.Next();
    std::string value;
    if (arg == "--quiet" || arg == "-q") {
      if (!in.NoValue(arg, error)) return false;
      play->quiet = true;
    } else if (arg == "--window") {
      if (!in.NoValue(arg, error)) return false;
      play->window = true;
    } else if (arg == "--headless") {
      if (!in.NoValue(arg, error)) return false;
      play->headless = true;
    } else if (arg == "--fast") {
      if (!in.NoValue(arg, error)) return false;
      play->fast = true;
      // Two fields carry the same choice: fast steers the tool's own loop and outputs, freeRunning
      // goes with the track options to Library::Create.
      play->tracks.freeRunning = true;
    } else if (arg == "--library" || arg == "--events" || arg == "--wav" || arg == "--y4m" ||
               arg == "--duration-ms" || arg == "--snapshot" || arg == "--seek-at" ||
               arg == "--pause-at") {
      // The options listed above share this read and the check for an empty value. Each then needs
      // its own branch below, since the final else treats what is left as --pause-at.
      if (!in.Value(arg, &value, error)) return false;
      if (value.empty()) {
        *error = arg + " needs a non-empty value";
        return false;
      }
      if (arg == "--library") {
        play->library = value;
      } else if (arg == "--events") {
        play->eventsPath = value;
      } else if (arg == "--wav") {
        play->wavPath = value;
      } else if (arg == "--y4m") {
        play->y4mPath = value;
      } else if (arg == "--duration-ms") {
        int64_t ms = 0;
        // ParseMs allows 0, so it is excluded here; no limit is expressed by leaving durationMs
        // unset.
        if (!ParseMs(value, &ms) || ms == 0) {
          *error = "--duration-ms wants a positive number of milliseconds, got '" + value + "'";
          return false;
        }
        play->durationMs = ms;
      } else if (arg == "--snapshot") {
        Snapshot shot;
        // "1500:shot.png" gives atMs 1500 and path "shot.png"; "1500:.png" fails for want of a
        // name.
        if (!SplitAt(value, &shot.atMs, &shot.path) || !EndsWithPng(shot.path)) {
          *error = "--snapshot wants MS:FILE.png, got '" + value + "'";
          return false;
        }
        play->snapshots.push_back(shot);
      } else if (arg == "--seek-at") {
        // The kind is not set because TimedAction defaults to kSeek.
        TimedAction seek;
        std::string target;
        if (!SplitAt(value, &seek.atMs, &target) || !ParseMs(target, &seek.targetMs)) {
          *error = "--seek-at wants T:TARGET in milliseconds, got '" + value + "'";
          return false;
        }
        play->actions.push_back(seek);
      } else {
        // One option becomes two actions: "2000:500" queues a pause at 2000 and a resume at 2500,
        // since the second number is a length and not an end time.
        TimedAction pause{0, TimedAction::kPause, 0};
        std::string length;
        int64_t lengthMs = 0;
        if (!SplitAt(value, &pause.atMs, &length) || !ParseMs(length, &lengthMs)) {
          *error = "--pause-at wants T:DURATION in milliseconds, got '" + value + "'";
          return false;
        }
        play->actions.push_back(pause);
        play->actions.push_back({pause.atMs + lengthMs, TimedAction::kResume, 0});
      }
    } else if (arg == "--any-extension") {
      if (!in.NoValue(arg, error)) return false;
      play->tracks.anyExtension = true;
    } else if (IsTrackOption(arg)) {
      if (!ParseTrackOption(arg, in, &play->tracks, error)) return false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option '" + arg + "' for play";
      return false;
    } else {
      // A lone "-" lands here too, because the option test above needs more than one character.
      positional.push_back(arg);
    }
  }
  // No file at all is accepted: media then stays empty, and RunPlay puts the bundled sample in its
  // place.
  if (positional.size() > 1) {
    *error = "play takes one media file, got " + std::to_string(positional.size());
    return false;
  }
  if (play->window && play->headless) {
    *error = "--window and --headless exclude each other";
    return false;
  }
  if (play->fast && play->window) {
    *error = "--fast and --window exclude each other: --fast shows nothing";
    return false;
  }
  // Actions fire by wall-clock time since Open, while free-running pictures advance at decoding
  // speed, so the two could not be matched.
  if (play->fast && !play->actions.empty()) {
    *error = "--seek-at and --pause-at count play time, which --fast does not have";
    return false;
  }
  if (!positional.empty()) play->media = positional[0];
  // RunPlay walks the actions with one index and stops at the first that is not due, so they must
  // be in time order. The sort is stable so that equal times keep their order: for "1000:0" the
  // pause still comes before its resume.
  std::stable_sort(play->actions.begin(), play->actions.end(),
                   [](const TimedAction& a, const TimedAction& b) { return a.atMs < b.atMs; });
  return true;
}

// A command with one file and one valued option (probe, cues), and for
// probe the track options.
bool ParseOneFile(ArgReader& in, const std::string& command, const std::string& option,
                  std::string* optionValue, const std::string& what, std::string* file,
                  std::string* error, TrackOptions* tracks = nullptr,
                  const char* flag = nullptr, bool* flagSet = nullptr) {
  std::vector<std::string> positional;
  while (!in.Done()) {
    std::string arg = in.Next();
    // flag and tracks are null when the command has no such options; their names then fall through
    // to the unknown option error.
    if (flag != nullptr && arg == flag) {
      if (!in.NoValue(arg, error)) return false;
      *flagSet = true;
    } else if (arg == option) {
      // An empty value is let through, unlike in play. For --library it has the same effect as
      // leaving the option out.
      if (!in.Value(arg, optionValue, error)) return false;
    } else if (tracks != nullptr && arg == "--any-extension") {
      if (!in.NoValue(arg, error)) return false;
      tracks->anyExtension = true;
    } else if (tracks != nullptr && IsTrackOption(arg)) {
      if (!ParseTrackOption(arg, in, tracks, error)) return false;
    } else if (arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option '" + arg + "' for " + command;
      return false;
    } else {
      positional.push_back(arg);
    }
  }
  // Unlike play there is no default file, so zero is as wrong as two.
  if (positional.size() != 1) {
    *error = command + " takes exactly one " + what;
    return false;
  }
  *file = positional[0];
  return true;
}

// Passes the optional arguments too, which turns on --pretty, --any-extension and the track
// options.
bool ParseProbe(ArgReader& in, ProbeOptions* probe, std::string* error) {
  return ParseOneFile(in, "probe", "--library", &probe->library, "media file", &probe->media,
                      error, &probe->tracks, "--pretty", &probe->pretty);
}

// Leaves tracks and flag at null, so cues knows --media and nothing else.
bool ParseCues(ArgReader& in, CuesOptions* cues, std::string* error) {
  return ParseOneFile(in, "cues", "--media", &cues->media, "subtitle file", &cues->subtitle, error);
}

}  // namespace

// Starts from a fresh Command, then lets the first argument choose the parser. On failure *command
// may be partly filled and should not be used.
bool ParseCommandLine(const std::vector<std::string>& args, Command* command, std::string* error) {
  *command = Command();
  if (args.empty()) {
    *error = "no command given";
    return false;
  }
  const std::string& verb = args[0];
  ArgReader in(args, 1);
  if (verb == "help" || IsHelp(verb)) {
    command->kind = Command::kHelp;
    // Only the first word after help is looked at. Without one the topic stays empty, which
    // UsageText takes as all commands.
    if (args.size() > 1) command->helpTopic = args[1];
    if (!command->helpTopic.empty() && command->helpTopic != "play" &&
        command->helpTopic != "probe" && command->helpTopic != "cues") {
      *error = "no help on '" + command->helpTopic + "'";
      return false;
    }
    return true;
  }
  // Further arguments are ignored here.
  if (verb == "--version" || verb == "-V" || verb == "version") {
    command->kind = Command::kVersion;
    return true;
  }
  // "zorvex COMMAND --help" wins over anything else on the line.
  if ((verb == "play" || verb == "probe" || verb == "cues") &&
      std::any_of(args.begin() + 1, args.end(), IsHelp)) {
    // The raw arguments were searched before any option was parsed, so a bad option elsewhere on
    // the line raises no error, and "--help" counts even where an option would have taken it as
    // its value.
    command->kind = Command::kHelp;
    command->helpTopic = verb;
    return true;
  }
  if (verb == "play") {
    command->kind = Command::kPlay;
    return ParsePlay(in, &command->play, error);
  }
  if (verb == "probe") {
    command->kind = Command::kProbe;
    return ParseProbe(in, &command->probe, error);
  }
  if (verb == "cues") {
    command->kind = Command::kCues;
    return ParseCues(in, &command->cues, error);
  }
  *error = "unknown command '" + verb + "'";
  return false;
}

// An unknown topic would yield only the usage line and the common part; ParseCommandLine refuses
// such topics beforehand.
std::string UsageText(const std::string& topic) {
  // These texts are not generated from the parser: names, defaults and ranges, such as 0 to 16 for
  // the outline, have to be changed here and there together.
  static const char kPlay[] =
      R"(  zorvex play [OPTIONS] [MEDIA]   play MEDIA (default: the bundled sample) as a host does
      --library PATH          libzorvex.so to load (default: beside this tool, or the installed one)
      --duration-ms N         stop after N ms (with --fast: once the pictures reach N ms)
      -q, --quiet             no progress line on stderr
      --events FILE           every event as one JSON line
      --wav FILE              all audio pulled, as a WAV file
      --y4m FILE              the file's pictures, upright, as YUV4MPEG2
      --snapshot MS:FILE.png  the first picture at or after position MS, upright (repeatable)
      --seek-at T:TARGET      at T ms after Open, seek to TARGET ms (repeatable)
      --pause-at T:DURATION   at T ms after Open, pause for DURATION ms (repeatable)
      --window                a window with the pictures and the sound, also beside outputs
                              (the default with a display and no output file)
      --headless              no window: pull the audio on a fixed schedule and discard it
                              (the default without a display or with an output file)
      --fast                  as fast as the file decodes, through the library's free-running
                              mode: every picture once, in order, and all the sound; the
                              outputs take decode time, not play time (no window, no sound
                              device; without --wav the sound is dropped)
    In the window: space/p/click pause, left/right/wheel seek 5 s, down/up 60 s,
    . one picture forward (paused), 9/0 or / and * volume, m mute, a next audio
    track, s next subtitle track, f/double-click fullscreen, h keys, q/Esc quit
      --audio-track N         play the N-th audio stream (from 1)
      --subtitle-track N|none show the N-th subtitle stream, or no subtitles
      --subtitle-file PATH    show this subtitle file (beats the streams and the file beside)
      --subtitle-outline PX   a dark ring of PX pixels (0 to 16) around subtitle text
      --any-extension         try the file whatever its extension; FFmpeg's probe decides
      --subtitle-style plain|styled  ASS/SSA as plain white text (default) or with their own styles
)";
  static const char kProbe[] =
      R"(  zorvex probe [OPTIONS] MEDIA    what the library and FFmpeg say about MEDIA, as one JSON object
      --library PATH          libzorvex.so to load
      --pretty                indented JSON (default: one line)
      --audio-track, --subtitle-track, --subtitle-file
                              "plays" names the streams this choice plays
      --any-extension         try the file whatever its extension
)";
  static const char kCues[] =
      R"(  zorvex cues [OPTIONS] SUBTITLE_FILE   the cues of a subtitle file as JSON lines
      --media PATH            also name the subtitle file the library picks for PATH
)";
  static const char kCommon[] = R"(
Options take their value as "--opt value" or "--opt=value".
Exit status: 0 done, 1 the file could not be played or probed (or an output
could not be written), 2 bad arguments, 130 interrupted (SIGINT or SIGTERM;
every output file is still finished).
)";
  std::string text =
      "usage: zorvex COMMAND [OPTIONS]   (zorvex --version, zorvex COMMAND --help)\n\n";
  // An empty topic satisfies all three tests, so the sections are joined in this order.
  if (topic.empty() || topic == "play") text += kPlay;
  if (topic.empty() || topic == "probe") text += kProbe;
  if (topic.empty() || topic == "cues") text += kCues;
  return text + kCommon;
}

}  // namespace zorvex::tool
