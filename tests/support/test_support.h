// SPDX-License-Identifier: LGPL-2.1-or-later
// Helpers shared by the tests: media clips made by the ffmpeg tool on first
// use (cached in the build tree), output folders, waiting with a deadline.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zorvex::test {

// Makes build/fixtures/<name> once with `ffmpeg -y <args> <file>` and returns
// its path. `args` are the inputs and encoding options (lavfi sources).
// Safe when several test processes ask for the same clip at once.
std::string MakeClip(const std::string& name, const std::string& args);

// Writes bytes to build/fixtures/<name> (created each call) and returns its path.
std::string WriteFixtureFile(const std::string& name, std::string_view bytes);

// Writes the files at `parts`, one after the other, to build/fixtures/<name>
// and returns its path: streams joined byte for byte (TS, MPEG-PS).
std::string JoinFixtures(const std::string& name, std::initializer_list<std::string> parts);

// A folder for files a test writes for people to look at (PNG, WAV).
std::string OutputDir(const std::string& sub = "");

// A fresh empty folder under build/fixtures for one test.
std::string FreshDir(const std::string& name);

std::u16string ToU16(std::string_view utf8);
std::string ToUtf8(std::u16string_view text);

// Polls cond every 2 ms until it is true or timeoutMs passes.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs);

// Runs fn on its own thread; a call that does not return within timeoutMs
// ends the process with a message naming `what`, since a deadlocked thread
// cannot be joined.
void MustReturn(const char* what, int timeoutMs, std::function<void()> fn);

}  // namespace zorvex::test
