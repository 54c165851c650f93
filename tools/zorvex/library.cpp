// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/zorvex/library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

#include "tools/zorvex/text.h"

namespace zorvex::tool {

// The trailing slash lets callers append a file name directly: a tool at /opt/bin/zorvex gives
// "/opt/bin/". If the link can't be read, the result is relative to the working directory.
std::string ExecutableDir() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  return self.parent_path().string() + "/";
}

bool Library::Load(const std::string& path, std::string* error) {
  std::string target = path;
  if (target.empty()) {
    // Beside the tool in a build folder, in the library folder once installed.
    for (const std::string& candidate :
         {ExecutableDir() + "libzorvex.so",
          ExecutableDir() + ZORVEX_TOOL_TO_LIB + "/libzorvex.so.0"}) {
      // The first candidate that exists wins, because a filled target blocks the later one.
      if (target.empty() && std::filesystem::exists(candidate)) target = candidate;
    }
    // With no slash in the name, dlopen goes through the dynamic linker's own search path.
    if (target.empty()) target = "libzorvex.so.0";
  }
  handle_ = dlopen(target.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // Reading dlerror also clears it, so the text is fetched once and kept for both the test and
    // the message.
    const char* why = dlerror();
    *error = "cannot load " + target + ": " + (why ? why : "unknown error");
    return false;
  }
  createEx_ = reinterpret_cast<CreateInstanceExFn>(dlsym(handle_, "CreateInstanceEx"));
  destroy_ = reinterpret_cast<DestroyInstanceFn>(dlsym(handle_, "DestroyInstance"));
  if (createEx_ == nullptr || destroy_ == nullptr) {
    const char* why = dlerror();
    *error = target + " lacks CreateInstanceEx or DestroyInstance" +
             (why ? std::string(": ") + why : std::string());
    return false;
  }
  // Not checked, unlike the two above: a library without this symbol still loads and leaves
  // version_ null.
  version_ = reinterpret_cast<ZorvexVersionFn>(dlsym(handle_, "zorvex_version"));
  return true;
}

// Needs a successful Load first, since createEx_ is called without a check. Null tracks leaves the
// track fields as params{} set them.
IMediaFile* Library::Create(const std::u16string& media, IMediaFileListener* listener,
                            const TrackOptions* tracks) const {
  CreateInstanceParams params{};
  params.size = sizeof(params);
  params.path = media.c_str();
  params.listener = listener;
  // Declared outside the if so the buffer behind params.subtitlePath is still alive when createEx_
  // runs.
  std::u16string subtitleFile;
  if (tracks != nullptr) {
    params.audioTrack = tracks->audioTrack;
    params.subtitleSource = tracks->subtitleSource;
    params.subtitleTrack = tracks->subtitleTrack;
    subtitleFile = Utf8ToUtf16(tracks->subtitleFile);
    params.subtitlePath = subtitleFile.c_str();
    params.subtitleOutline = tracks->subtitleOutline;
    params.anyExtension = tracks->anyExtension ? 1 : 0;
    params.subtitleStyle = tracks->subtitleStyle;
    params.freeRunning = tracks->freeRunning ? 1 : 0;
  }
  return createEx_(&params);
}

}  // namespace zorvex::tool

namespace zorvex::tool {

// Prefers the installed sample; the built-in path is returned without checking that it exists.
std::string DefaultSample() {
  std::string installed = ExecutableDir() + ZORVEX_TOOL_TO_DATA + "/zorvex-sample.mp4";
  return std::filesystem::exists(installed) ? installed : ZORVEX_SAMPLE_PATH;
}

}  // namespace zorvex::tool
