// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/open_failure.h"

#include <cerrno>

#include "runtime/file_status.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

namespace zorvex {

OpenFailure FailureOfPath(const std::string& utf8Path) {
  // The path is examined afresh here, after the refusal, so the answer describes the file as it is
  // now.
  const PathStatus status = StatusOfPath(utf8Path);
  switch (status.problem) {
    case PathProblem::kMissing:
      return {kErrorNotFound, status.systemError};
    case PathProblem::kNoAccess:
      return {kErrorPermissionDenied, status.systemError};
    case PathProblem::kNotRegular:
      return {kErrorNotRegularFile, status.systemError};
    case PathProblem::kNone:
      break;
  }
  // Regular now, not when it was tried: it changed meanwhile.
  return {kErrorNotFound, ENOENT};
}

bool DeclaresPictureBeyond(const AVFormatContext* context, int maxSide) {
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    const AVCodecParameters* par = context->streams[i]->codecpar;
    // A side equal to maxSide still passes, and a size the header leaves at 0 never counts as
    // beyond.
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && (par->width > maxSide || par->height > maxSide)) {
      return true;
    }
  }
  return false;
}

// AVERROR negates an errno, so negating again gives it back: AVERROR(EACCES) becomes
// kErrorPermissionDenied with EACCES. Several errnos may share one code, and systemError keeps
// them apart.
OpenFailure FailureOfAvError(int averror) {
  switch (averror) {
    case AVERROR(ENOENT):
    case AVERROR(ENOTDIR):
      return {kErrorNotFound, -averror};
    case AVERROR(EACCES):
    case AVERROR(EPERM):
      return {kErrorPermissionDenied, -averror};
    case AVERROR(EISDIR):
      return {kErrorNotRegularFile, EISDIR};
    case AVERROR(ENOMEM):
      return {kErrorOutOfMemory, ENOMEM};
    default:
      break;
  }
  // FFmpeg's own codes (AVERROR_INVALIDDATA and the like) are negative tags,
  // far below any errno.
  const int err = averror < 0 && -averror < 4096 ? -averror : 0;
  // An errno without a case above is still reported: AVERROR(EIO) gives kErrorNotMedia with EIO,
  // while AVERROR_INVALIDDATA lies outside the range and gives 0.
  return {kErrorNotMedia, err};
}

}  // namespace zorvex
