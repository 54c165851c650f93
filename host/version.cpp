// SPDX-License-Identifier: LGPL-2.1-or-later
// zorvex_version: exported from the shared library beside the entry points.
#pragma GCC visibility push(default)
#include "zorvex/IMediaFile.h"
#pragma GCC visibility pop

extern "C" __attribute__((visibility("default"))) uint32_t zorvex_version(void) {
  return ZORVEX_VERSION;
}
