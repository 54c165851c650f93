// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening the one file an instance plays, and nothing else.
//
// Several demuxers read a text that names other inputs (HLS and DASH
// playlists, ffconcat lists, image sequences, scripts): a 100-byte file
// naming a FIFO, a device or a file elsewhere would make the opening wait
// for ever or play what the host never chose. The regular-file check and
// the protocol list cover only the top path, so the context is given
//   - a format list without those demuxers (concat opens its parts through
//     a context of its own, out of reach of the I/O hook),
//   - an I/O hook that refuses every path but the top one, and
//   - an interrupt callback, so a Close or DestroyInstance from another
//     thread ends an opening that still takes long.
#pragma once

#include <atomic>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace zorvex {

struct InputGuard {
  std::string url;  // the one input the context may open
  // While true, FFmpeg's waits give up: the owner's "Close is coming",
  // consulted only while `opening` (reading during play never waits long
  // on a regular file, and a stop has its own path).
  const std::atomic<bool>* abandon = nullptr;
  std::atomic<bool> opening{false};
};

// The demuxers a context may use: every one FFmpeg has, less those that
// open other inputs. Built once per process.
const char* PlayableFormats();

// avformat_open_input for guard->url with the guard's hook, format list and
// interrupt callback. `guard` must outlive the context.
int OpenGuardedInput(AVFormatContext** ctx, InputGuard* guard, AVDictionary** options);

}  // namespace zorvex
