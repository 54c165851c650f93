// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorvex {

// Sorts a path into missing, no access, not regular or readable, with an errno value beside it;
// the type is judged before the read permission.
PathStatus StatusOfPath(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM) return {PathProblem::kNoAccess, err};
    // Other failures count as missing too, such as ENOTDIR, with their errno kept.
    return {PathProblem::kMissing, err};
  }
  if (S_ISDIR(st.st_mode)) return {PathProblem::kNotRegular, EISDIR};
  if (!S_ISREG(st.st_mode)) return {PathProblem::kNotRegular, 0};
  // With the effective ids, as the opening uses.
  if (faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
    const int err = errno;
    return {PathProblem::kNoAccess, err};
  }
  return {};
}

}  // namespace zorvex
