// SPDX-License-Identifier: LGPL-2.1-or-later
// The Demuxer's private state, for tests that check what it chose or set
// up a case (a byte offset, a bit rate) the file alone does not give.
#pragma once

#include "demux/demuxer.h"

namespace zorvex {

struct DemuxerPeer {
  static DecoderState& State(Demuxer& d) { return *d.av; }
};

namespace test {

inline DecoderState& StateOf(Demuxer& d) { return DemuxerPeer::State(d); }

}  // namespace test
}  // namespace zorvex
