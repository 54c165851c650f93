// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fuzz/fuzz_file.h"

// Reads the input as ASS to its end, again after each of two seeks.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zorvex::fuzz::RunReader(zorvex::SubtitleFormat::Ass, "ass", data, size);
  return 0;
}
