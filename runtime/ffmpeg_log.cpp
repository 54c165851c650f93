// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/ffmpeg_log.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>

#include "runtime/log.h"
#include "runtime/text_codec.h"

extern "C" {
#include <libavutil/log.h>
}

namespace zorvex {

namespace {

// FFmpeg hands a line over in pieces; each thread gathers its own. Plain
// arrays: nothing to destroy when a thread of FFmpeg's ends.
constexpr size_t kLineBytes = 1024;
thread_local char pending[kLineBytes];
thread_local size_t pendingBytes = 0;
thread_local int printPrefix = 1;

void Forward(void* context, int level, const char* format, va_list args) {
  if (level >= 0 && (level & 0xff) > AV_LOG_ERROR) return;
  char piece[kLineBytes];
  va_list copy;
  va_copy(copy, args);
  const int n =
      av_log_format_line2(context, level, format, copy, piece, sizeof piece, &printPrefix);
  va_end(copy);
  if (n <= 0) return;
  const size_t len = std::strlen(piece);
  const size_t room = kLineBytes - 1 - pendingBytes;
  const size_t take = len < room ? len : room;
  std::memcpy(pending + pendingBytes, piece, take);
  pendingBytes += take;
  pending[pendingBytes] = '\0';
  // A line ends with its newline (or when the buffer is full).
  if (pendingBytes < kLineBytes - 1 && (len == 0 || piece[len - 1] != '\n')) return;
  while (pendingBytes > 0 &&
         (pending[pendingBytes - 1] == '\n' || pending[pendingBytes - 1] == '\r')) {
    --pendingBytes;
  }
  const std::u16string text = Utf8ToUtf16(std::string_view(pending, pendingBytes));
  pendingBytes = 0;
  pending[0] = '\0';
  if (!text.empty()) LogMessage(1, u"FFmpeg: %s", text);
}

}  // namespace

void InstallFfmpegLogBridge() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(Forward); });
}

}  // namespace zorvex
