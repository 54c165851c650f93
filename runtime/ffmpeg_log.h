// SPDX-License-Identifier: LGPL-2.1-or-later
// FFmpeg's own messages: by default FFmpeg prints them on the host's
// stderr, though this library writes no log of its own. The bridge sends
// FFmpeg's errors (and worse) through LogMessage at level 1, prefixed
// "FFmpeg: ", and drops its warnings and chatter.
//
// Installed once per process, by the first Demuxer; never again, so a host
// that sets its own av_log callback after creating its first instance keeps
// it. (FFmpeg has no call to read the callback in place, so one set before
// that is replaced.)
#pragma once

namespace zorvex {

void InstallFfmpegLogBridge();

}  // namespace zorvex
