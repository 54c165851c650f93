// SPDX-License-Identifier: LGPL-2.1-or-later
// Edits the times of one stream of an MPEG-TS file in place, as splices and
// bad edits leave them: the PTS and DTS of that stream's PES headers from a
// point on are moved by a shift, the other streams' are left.
#pragma once

#include <cstdint>
#include <string>

namespace zorvex::test {

// Reads `from`, moves the PTS/DTS of the PES packets on `pid` stamped at or
// after `fromSeconds` (the file's own time) by `shiftSeconds`, and writes the
// result as the fixture `name`; returns its path. Throws when `from` is not
// a TS or no PES of `pid` was moved.
std::string RestampTs(const std::string& from, const std::string& name, int pid, double fromSeconds,
                      double shiftSeconds);

// The PIDs the ffmpeg tool gives the first and the second stream of a TS.
inline constexpr int kTsFirstPid = 0x100;
inline constexpr int kTsSecondPid = 0x101;

}  // namespace zorvex::test
