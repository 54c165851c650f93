// SPDX-License-Identifier: LGPL-2.1-or-later
#pragma once

// For the few leaf kernels that read a decoded picture straight from
// FFmpeg's frame buffers. FFmpeg (not instrumented) hands those buffers
// between its threads with atomics ThreadSanitizer cannot see, so every
// load of such a kernel looks racy; each report is suppressed, but its
// lookup makes a 1080p picture take seconds. The kernels only read their
// source row and write their own destination.
#if defined(__SANITIZE_THREAD__)
#define ZORVEX_READS_DECODER_MEMORY __attribute__((no_sanitize("thread")))
#else
#define ZORVEX_READS_DECODER_MEMORY
#endif
