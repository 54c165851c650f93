// `zorvex play` and `zorvex probe`: a host that drives one instance of the
// library through IMediaFile. Return the process exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/zorvex/options.h"

namespace zorvex::tool {

int RunPlay(const PlayOptions& options);
int RunProbe(const ProbeOptions& options);

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // SIGINT or SIGTERM, as a shell reports a Ctrl-C

// Prints "zorvex: <message>" as one line on stderr.
void PrintError(const std::string& message);

// Checks that path names an existing regular file; else prints why.
bool CheckMediaFile(const std::string& path);

// Why Open refused path, in the user's terms: the extension, an empty file,
// what FFmpeg says of it, else the library's last level-0 line of logs
// (level, text).
std::string FailureReason(const std::string& path,
                          const std::vector<std::pair<int, std::string>>& logs);

}  // namespace zorvex::tool
