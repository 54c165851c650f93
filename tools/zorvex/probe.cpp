// `zorvex probe`: what the library says about a file, without playing it.
#include <cstring>
#include <mutex>
#include <vector>

#include "host/IMediaFile.h"
#include "tools/zorvex/library.h"
#include "tools/zorvex/player.h"
#include "tools/zorvex/text.h"

namespace zorvex::tool {

namespace {

// Keeps the log lines; pictures and the rest are of no interest here.
class ProbeListener : public IMediaFileListener {
 public:
  int OnEvent(IMediaFile*, int event, intptr_t param1, intptr_t, intptr_t param3,
              intptr_t) override {
    std::lock_guard<std::mutex> guard(lock_);
    if (event == kEventLog) {
      logs_.push_back("{\"level\":" + std::to_string(param1) + ",\"text\":" +
                      JsonString(Utf16ToUtf8(reinterpret_cast<const char16_t*>(param3))) + "}");
    }
    if (event == kEventOpenFailed) openFailed_ = true;
    return 0;
  }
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
  bool openFailed_ = false;
};

std::string CodecName(const char (&name)[32]) { return std::string(name, strnlen(name, 32)); }

}  // namespace

int RunProbe(const ProbeOptions& options) {
  if (!CheckMediaFile(options.media)) return kExitUsage;
  std::string error;
  Library library;
  if (!library.Load(options.library, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  ProbeListener listener;
  IMediaFile* media = library.Create(Utf8ToUtf16(options.media), &listener);
  if (media == nullptr) {
    PrintError("cannot probe " + options.media + ": CreateInstanceEx returned null");
    return kExitFailed;
  }

  int audioOnly = 0;
  FileInfo info{};
  bool accepted = media->QueryFileInfo(0, &audioOnly, &info) == 1;
  int64_t rotation = 0;
  media->Control(103, reinterpret_cast<intptr_t>(&rotation), 0);

  // The duration needs an open input; playback starts and is closed at once.
  bool opened = media->Open() == 1 && !listener.openFailed();
  int64_t position = 0, duration = 0;
  bool haveDuration = opened && media->GetPositionEx(&position, &duration) == 1;
  if (media->IsOpen()) media->Close();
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
  out += ",\"logs\":" + listener.LogsJson() + "}\n";
  std::fputs(out.c_str(), stdout);
  return accepted ? kExitOk : kExitFailed;
}

}  // namespace zorvex::tool
