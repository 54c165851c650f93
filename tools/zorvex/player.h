// SPDX-License-Identifier: LGPL-2.1-or-later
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

// Why a file could not be played: a stable code for scripts ("not_found",
// "not_a_regular_file", "extension_not_accepted", "empty_file", "not_media",
// "no_playable_stream", "cannot_play", "library_not_loaded",
// "create_failed") and a message in the user's terms.
struct Failure {
  std::string code;
  std::string message;
};

// Checks that path names an existing regular file; else prints why and,
// with failure, says it there too.
bool CheckMediaFile(const std::string& path, Failure* failure = nullptr);

// Why Open refused path, in the user's terms: the extension, an empty file,
// what FFmpeg says of it, else the library's last level-0 line of logs
// (level, text).
Failure DescribeFailure(const std::string& path,
                        const std::vector<std::pair<int, std::string>>& logs);
inline std::string FailureReason(const std::string& path,
                                 const std::vector<std::pair<int, std::string>>& logs) {
  return DescribeFailure(path, logs).message;
}

}  // namespace zorvex::tool
