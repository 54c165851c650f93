// `zorvex cues`: the subtitle readers are not in the tree yet.
#include "tools/zorvex/options.h"
#include "tools/zorvex/player.h"

namespace zorvex::tool {

int RunCues(const CuesOptions& options) {
  if (!CheckMediaFile(options.subtitle)) return kExitUsage;
  PrintError("cues is not available yet: the subtitle readers are not built");
  return kExitFailed;
}

}  // namespace zorvex::tool
