// zorvex: plays, probes and inspects media files through libzorvex.so.
#include <cstdio>
#include <string>
#include <vector>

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
  switch (command.kind) {
    case Command::kHelp:
      std::fputs(UsageText(), stdout);
      return kExitOk;
    case Command::kPlay:
      return RunPlay(command.play);
    case Command::kProbe:
      return RunProbe(command.probe);
    case Command::kCues:
      return RunCues(command.cues);
  }
  return kExitUsage;
}
