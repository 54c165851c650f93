// SPDX-License-Identifier: LGPL-2.1-or-later
// What stands between a path and reading it as a regular file, told from
// the file system alone; used to explain a file that cannot be opened.
#pragma once

#include <string>

namespace zorvex {

enum class PathProblem {
  kNone,        // a regular file this process may read
  kMissing,     // no such file, or a part of the path is not a folder
  kNoAccess,    // a folder on the way cannot be searched, or the file cannot be read
  kNotRegular,  // a folder, a device, a FIFO or a socket
};

struct PathStatus {
  PathProblem problem = PathProblem::kNone;
  int systemError = 0;  // the errno behind the problem: EISDIR for a folder
};

// Never opens the file, so a FIFO cannot block it.
PathStatus StatusOfPath(const std::string& path);

}  // namespace zorvex
