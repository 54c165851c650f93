// `zorvex play` and `zorvex probe`: a host that drives one instance of the
// library through IMediaFile. Return the process exit status.
#pragma once

#include "tools/zorvex/options.h"

namespace zorvex::tool {

int RunPlay(const PlayOptions& options);
int RunProbe(const ProbeOptions& options);

// Exit statuses of the tool.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Prints "zorvex: <message>" as one line on stderr.
void PrintError(const std::string& message);

// Checks that path names an existing regular file; else prints why.
bool CheckMediaFile(const std::string& path);

}  // namespace zorvex::tool
