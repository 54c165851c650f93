// SPDX-License-Identifier: LGPL-2.1-or-later
// `zorvex probe`: what the library says about a file, without playing it.
#include <cstring>
#include <mutex>
#include <vector>

#include "zorvex/IMediaFile.h"
#include "runtime/text_codec.h"
#include "tools/zorvex/library.h"
#include "tools/zorvex/player.h"
#include "tools/zorvex/rotate.h"
#include "tools/zorvex/streams.h"
#include "tools/zorvex/text.h"

namespace zorvex::tool {

namespace {

// Keeps the log lines; pictures and the rest are of no interest here.
class ProbeListener : public IMediaFileListener {
 public:
  // Runs under the lock, so events may arrive on a different thread from the one calling the
  // readers below. For a log event param1 is the level and param3 a pointer to UTF-16 text, which
  // is copied out as UTF-8 before returning, so no pointer into the caller's buffer is kept.
  int OnEvent(IMediaFile*, int event, intptr_t param1, intptr_t, intptr_t param3,
              intptr_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (event == kEventLog) {
      // Each line is stored twice: as a (level, text) pair, the form DescribeFailure takes, and
      // below as a finished JSON object for the output.
      texts_.emplace_back(static_cast<int>(param1),
                          Utf16ToUtf8(reinterpret_cast<const char16_t*>(param3)));
      logs_.push_back("{\"level\":" + std::to_string(param1) + ",\"text\":" +
                      JsonString(Utf16ToUtf8(reinterpret_cast<const char16_t*>(param3))) + "}");
    }
    // Stays set once raised, so RunProbe can still see the failure after Open has returned.
    if (event == kEventOpenFailed) openFailed_ = true;
    return 0;
  }
  // Returns a copy made under the lock; the caller can walk it while further lines are being
  // added.
  std::vector<std::pair<int, std::string>> texts() {
    std::lock_guard<std::mutex> guard(lock_);
    return texts_;
  }
  // The entries are already JSON objects, so they are joined without quoting. No entries give
  // "[]".
  std::string LogsJson() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out = "[";
    for (size_t i = 0; i < logs_.size(); ++i) out += (i ? "," : "") + logs_[i];
    return out + "]";
  }
  bool openFailed() {
    std::lock_guard<std::mutex> guard(lock_);
    return openFailed_;
  }

 private:
  std::mutex lock_;  // guards the fields below
  std::vector<std::string> logs_;
  std::vector<std::pair<int, std::string>> texts_;
  bool openFailed_ = false;
};

// A name that fills all 32 bytes has no terminator; strnlen stops at the array's end and the whole
// 32 characters are kept.
std::string CodecName(const char (&name)[32]) { return std::string(name, strnlen(name, 32)); }

// 0 is a valid stream index, so only negatives mean none: -1 gives null, 0 gives "0".
std::string IndexOrNull(int index) { return index < 0 ? "null" : std::to_string(index); }

// The common keys are written for every stream, with null for what is unknown. Streams that are
// neither video nor audio get only those.
std::string StreamJson(const StreamEntry& e) {
  std::string out = "{\"index\":" + std::to_string(e.index) + ",\"kind\":" + JsonString(e.kind);
  out += ",\"codec\":" + JsonString(e.codec) + ",\"decoder\":" + JsonString(e.decoder);
  out += ",\"language\":" + (e.language.empty() ? std::string("null") : JsonString(e.language));
  out += ",\"default\":" + std::string(e.isDefault ? "true" : "false");
  auto textOrNull = [](const std::string& text) {
    return text.empty() ? std::string("null") : JsonString(text);
  };
  // Zero counts as unknown here: a bit depth of 0 prints null. The start time can't go through
  // this, since 0 is a real start; hasStartTime decides there instead.
  auto numberOrNull = [](int64_t value) {
    return value <= 0 ? std::string("null") : std::to_string(value);
  };
  out += ",\"title\":" + textOrNull(e.title);
  out += ",\"bit_rate\":" + numberOrNull(e.bitRate);
  out += ",\"start_time_ms\":" + (e.hasStartTime ? std::to_string(e.startTimeMs) : "null");
  out += ",\"attached_picture\":" + std::string(e.attachedPicture ? "true" : "false");
  if (e.kind == "video") {
    out += ",\"width\":" + std::to_string(e.width) + ",\"height\":" + std::to_string(e.height);
    out += ",\"frame_rate\":" + textOrNull(e.frameRate);
    out += ",\"sample_aspect_ratio\":" + textOrNull(e.sampleAspectRatio);
    out += ",\"pixel_format\":" + textOrNull(e.pixelFormat);
    out += ",\"bit_depth\":" + numberOrNull(e.bitDepth);
  } else if (e.kind == "audio") {
    out += ",\"sample_rate\":" + std::to_string(e.sampleRate);
    out += ",\"channels\":" + std::to_string(e.channels);
    out += ",\"channel_layout\":" + textOrNull(e.channelLayout);
    out += ",\"bit_depth\":" + numberOrNull(e.bitDepth);
  }
  return out + "}";
}

// Starts with a comma because it is appended after earlier members of the object. An input that
// wasn't opened still gets all three keys, as null, so readers find the same shape.
std::string FormatJson(const StreamListing& listing) {
  if (!listing.opened) return ",\"format\":null,\"file_duration_ms\":null,\"start_time_ms\":null";
  std::string out = ",\"format\":{\"name\":" + JsonString(listing.formatName) +
                    ",\"long_name\":" + JsonString(listing.formatLongName) + "}";
  out += ",\"file_duration_ms\":" +
         (listing.fileDurationMs < 0 ? std::string("null") : std::to_string(listing.fileDurationMs));
  return out + ",\"start_time_ms\":" + std::to_string(listing.startTimeMs);
}

std::string FailureJson(const Failure& failure) {
  return "{\"code\":" + JsonString(failure.code) + ",\"message\":" + JsonString(failure.message) +
         "}";
}

// Prints the one JSON object of a probe, as one line or indented.
void PrintJson(const std::string& compact, bool pretty) {
  // The string PrettyJson returns lives until the end of this full expression, so its c_str() is
  // still valid while fputs reads it.
  std::fputs(pretty ? PrettyJson(compact).c_str() : compact.c_str(), stdout);
  std::fputs("\n", stdout);
}

// A probe that could not look at the file still answers in JSON.
int ProbeFailed(const ProbeOptions& options, const Failure& failure) {
  PrintJson("{\"file\":" + JsonString(options.media) + ",\"error\":" + FailureJson(failure) + "}",
            options.pretty);
  return kExitFailed;
}

std::string StreamsJson(const StreamListing& listing) {
  std::string out = ",\"plays\":{\"video\":" + IndexOrNull(listing.videoStream);
  out += ",\"audio\":" + IndexOrNull(listing.audioStream);
  out += ",\"subtitle\":" + IndexOrNull(listing.subtitleStream);
  out += ",\"subtitle_file\":" +
         (listing.subtitleFile.empty() ? std::string("null") : JsonString(listing.subtitleFile));
  // This first brace closes "plays"; "streams" is its sibling.
  out += "},\"streams\":[";
  for (size_t i = 0; i < listing.streams.size(); ++i) {
    if (i != 0) out += ',';
    out += StreamJson(listing.streams[i]);
  }
  return out + "]";
}

}  // namespace

int RunProbe(const ProbeOptions& options) {
  Failure failure;
  // Checked before the library is loaded, so a bad path gets its own error code even where the
  // library can't be loaded.
  if (!CheckMediaFile(options.media, &failure)) return ProbeFailed(options, failure);
  std::string error;
  Library library;
  if (!library.Load(options.library, &error)) {
    PrintError(error);
    return ProbeFailed(options, {"library_not_loaded", error});
  }
  // Must outlive the instance, which is given its address; Destroy below therefore runs before
  // this goes out of scope.
  ProbeListener listener;
  IMediaFile* media = library.Create(PathToUtf16(options.media), &listener, &options.tracks);
  if (media == nullptr) {
    PrintError("cannot probe " + options.media + ": CreateInstanceEx returned null");
    return ProbeFailed(options, {"create_failed", "CreateInstanceEx returned null"});
  }

  int audioOnly = 0;
  // Zeroed so that fields the query leaves alone print as 0 or an empty name. A refused query
  // doesn't end the probe, it only sets "accepted" to false.
  FileInfo info{};
  bool accepted = media->QueryFileInfo(0, &audioOnly, &info) == 1;
  int64_t rotation = 0;
  media->Control(103, reinterpret_cast<intptr_t>(&rotation), 0);

  // The duration needs an open input; playback starts and is closed at once.
  bool opened = media->Open() == 1 && !listener.openFailed();
  int64_t position = 0, duration = 0;
  // Kept apart from opened: a file that opens but reports no duration prints null, not 0.
  bool haveDuration = opened && media->GetPositionEx(&position, &duration) == 1;
  // Asks the instance rather than testing opened, which is also false when Open returned 1 but a
  // failure event came in.
  if (media->IsOpen()) media->Close();
  // The instance is gone from here on; the output is built from locals and the listener, whose log
  // can include lines sent during Close and Destroy.
  library.Destroy(media);

  std::string out = "{\"file\":" + JsonString(options.media);
  out += ",\"accepted\":" + std::string(accepted ? "true" : "false");
  out += ",\"audio_only\":" + std::string(audioOnly ? "true" : "false");
  out += ",\"width\":" + std::to_string(info.width);
  out += ",\"height\":" + std::to_string(info.height);
  out += ",\"video_codec\":" + JsonString(CodecName(info.videoCodec));
  out += ",\"audio_codec\":" + JsonString(CodecName(info.audioCodec));
  out += ",\"file_size\":" + std::to_string(info.fileSize);
  out += ",\"opened\":" + std::string(opened ? "true" : "false");
  out += ",\"duration_ms\":" + (haveDuration ? std::to_string(duration) : std::string("null"));
  out += ",\"rotation\":" + std::to_string(rotation);
  out += ",\"rotation_degrees\":" + std::to_string(RotationDegrees(rotation));
  out += ",\"error\":" + (opened ? std::string("null")
                                 : FailureJson(DescribeFailure(options.media, listener.texts())));
  // Works from the path and track options, not the instance, so streams can be listed even when
  // "opened" is false.
  const StreamListing listing = ListStreams(options.media, options.tracks);
  out += StreamsJson(listing);
  out += FormatJson(listing);
  out += ",\"logs\":" + listener.LogsJson() + "}";
  PrintJson(out, options.pretty);
  // The status follows opened alone; "accepted" has no say in it.
  return opened ? kExitOk : kExitFailed;
}

}  // namespace zorvex::tool
