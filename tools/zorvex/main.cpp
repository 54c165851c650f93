// SPDX-License-Identifier: LGPL-2.1-or-later
// zorvex: plays, probes and inspects media files through libzorvex.so.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/log.h>
}

#include "tools/zorvex/library.h"
#include "tools/zorvex/options.h"
#include "tools/zorvex/player.h"

namespace zorvex::tool {
int RunCues(const CuesOptions& options);
}

int main(int argc, char** argv) {
  using namespace zorvex::tool;
  std::vector<std::string> args(argv + 1, argv + argc);
  Command command;
  std::string error;
  if (!ParseCommandLine(args, &command, &error)) {
    PrintError(error + " (see zorvex --help)");
    return kExitUsage;
  }
  // The library loads the same libavutil; everything it has to say comes as
  // log events, so FFmpeg's own printing would only garble the tool's output.
  av_log_set_level(AV_LOG_QUIET);
  switch (command.kind) {
    case Command::kHelp:
      std::fputs(UsageText(command.helpTopic).c_str(), stdout);
      return kExitOk;
    case Command::kVersion: {
      // The library the tool would play with, which need not be the one it
      // was built beside.
      Library library;
      std::string why;
      std::string loaded;
      if (!library.Load("", &why)) {
        loaded = "not loaded: " + why;
      } else if (const uint32_t v = library.Version(); v == 0) {
        loaded = "older than 0.2 (no zorvex_version)";
      } else {
        loaded = std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
                 std::to_string(v & 0xFF);
      }
      std::printf("zorvex %s, libzorvex %s (libavformat %s, libavcodec %s)\n",
                  ZORVEX_TOOL_VERSION, loaded.c_str(), AV_STRINGIFY(LIBAVFORMAT_VERSION),
                  AV_STRINGIFY(LIBAVCODEC_VERSION));
      return kExitOk;
    }
    case Command::kPlay:
      return RunPlay(command.play);
    case Command::kProbe:
      return RunProbe(command.probe);
    case Command::kCues:
      return RunCues(command.cues);
  }
  return kExitUsage;
}
