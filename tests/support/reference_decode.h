// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zorvex::test {

// CRC-32 of every picture of the clip's video in display order, decoded the
// plain way: one decoder thread, one bicubic conversion pass to I420 into a
// separate buffer, then FFmpeg's copy into contiguous rows (of the even part
// of an odd size, as the library shows it), so the library's own copy is
// checked too. Empty when the clip cannot be read.
std::vector<uint32_t> ReferencePictureCrcs(const std::string& clip);

// The k-th audio stream (1-based) of the clip decoded on its own from the
// start, as signed 16-bit interleaved samples at its own rate and channel
// count (which the caller chooses to be the library's output). Empty when
// the clip or the stream cannot be read.
std::vector<int16_t> ReferenceAudio(const std::string& clip, int k);

// Seconds of sound in the clip's default audio stream: every sample its
// decoder gives, whatever the packets' times say. Negative when the clip has
// no audio that decodes.
double ReferenceSoundSeconds(const std::string& clip);

}  // namespace zorvex::test
