// SPDX-License-Identifier: LGPL-2.1-or-later
// Directory listing: every entry name of a directory (not "." or ".."),
// sorted by name with ASCII letters folded, then by bytes, so the order is the
// same on every machine.
#pragma once

#include <string>
#include <vector>

namespace zorvex {

struct DirectoryEntry {
  std::string name;  // UTF-8 as stored on disk
  bool isDirectory = false;
};

// Empty when the directory cannot be read.
std::vector<DirectoryEntry> ListDirectory(const std::string& directory);

// True when the path names a regular file, or a symlink that leads to one.
bool IsRegularFile(const std::string& path);

}  // namespace zorvex
