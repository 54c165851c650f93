// SPDX-License-Identifier: LGPL-2.1-or-later
// Why the Demuxer could not open a file, in the host's ErrorCode terms.
#pragma once

#include <string>

#include "zorvex/IMediaFile.h"

struct AVFormatContext;

namespace zorvex {

struct OpenFailure {
  int code = kErrorNone;  // ErrorCode
  int systemError = 0;    // errno, 0 when there is none
};

// A file the Demuxer was not allowed to hand to FFmpeg: told from the file
// system (missing, a folder, unreadable).
OpenFailure FailureOfPath(const std::string& utf8Path);

// True when a video stream's header, as read before probing, declares a
// picture wider or taller than maxSide: FFmpeg's probe may then fail to open
// its decoder and forget the size, leaving only "no decodable stream".
bool DeclaresPictureBeyond(const AVFormatContext* context, int maxSide);

// An FFmpeg error from opening or probing the input: an errno-based one
// keeps its errno; anything else means FFmpeg could not read the bytes.
OpenFailure FailureOfAvError(int averror);

}  // namespace zorvex
