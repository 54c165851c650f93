// SPDX-License-Identifier: LGPL-2.1-or-later
// The bitmap record of one subtitle rectangle: FFmpeg's own, with a w x h
// index plane in data[0] (stride linesize[0]) and a 256-entry palette in
// data[1], each entry A<<24 | Y<<16 | U<<8 | V.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zorvex {

using OverlayBitmap = AVSubtitleRect;

}  // namespace zorvex
