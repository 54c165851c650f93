// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening subtitle files: only regular files, and never a wait on a FIFO or
// a device. Paths are the bytes the file system holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zorvex {

// True when path names a regular file (links followed); *size gets its size.
bool RegularFileSize(const std::string& path, uint64_t* size);

// Opens path for binary reading when it is a regular file; null otherwise
// (missing, a directory, a FIFO, a device, a socket). Never blocks in open.
std::FILE* OpenRegularFile(const std::string& path);

}  // namespace zorvex
