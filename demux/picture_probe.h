// SPDX-License-Identifier: LGPL-2.1-or-later
// The first picture of a video stream that FFmpeg's probe did not reach.
//
// avformat_find_stream_info reads the file's first megabytes: a video whose
// packets lie further on (a short video muxed after a long stretch of its
// sound, as the ffmpeg tool writes one into a TS or MKV) is left without a
// pixel format, and in a TS without a size, so its pictures could be
// neither sized nor converted. Its own reading, on a context of its own
// that skips every other stream, decodes up to its first picture and
// states what that picture is.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

namespace zorvex {

struct InputGuard;

// The probe left the stream's picture size or pixel format unknown.
bool PictureUnknown(const AVCodecParameters* par);

// Reads the video stream `index` of `ctx` from the start on a second
// context opened through `guard` (which must be the one `ctx` was opened
// with), at most `maxBytes` of the file, and decodes it up to its first
// picture; that picture's size, pixel format, sample shape (where the
// stream states none) and colours are written into the stream's
// parameters. False, leaving them as they were, when no picture is
// decoded within the bound (or the reading is abandoned).
bool ProbeFirstPicture(AVFormatContext* ctx, int index, InputGuard* guard, int64_t maxBytes);

}  // namespace zorvex
