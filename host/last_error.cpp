// SPDX-License-Identifier: LGPL-2.1-or-later
#include "host/last_error.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zorvex {

// Keeps one failure cause and hands it out as a record. Set stores the code and system error as a
// pair; CopyTo takes the pair out under the same lock, adds the sentence ErrorMessage picks for
// the code, and cuts the record to the caller's size. The sentences are string literals, so their
// pointers stay valid without the lock.
const char* ErrorMessage(int code) {
  switch (code) {
    case kErrorNone:
      return "no failure";
    case kErrorNotFound:
      return "the file does not exist";
    case kErrorNotRegularFile:
      return "the path is a folder or a device, not a file";
    case kErrorPermissionDenied:
      return "no permission to read the file";
    case kErrorExtension:
      return "the file's extension is not in the accepted list";
    case kErrorNotMedia:
      return "the file is not media that FFmpeg can read";
    case kErrorNoDecodableStream:
      return "the file has no audio or video stream that can be decoded";
    case kErrorPictureSize:
      return "the picture size is unknown or outside 2x2 to 8192x8192";
    case kErrorOutOfMemory:
      return "out of memory";
    case kErrorBusy:
      return "a worker of the previous session is still running";
    case kErrorListenerThread:
      return "called from a listener on one of the library's threads";
    case kErrorBadPath:
      return "the path is too long";
    default:
      return "unknown failure";
  }
}

// Callers that pass no system error store 0, so an earlier failure's number never lingers beside a
// new code.
void LastError::Set(int c, int err) {
  std::lock_guard g(lock);
  code = c;
  systemError = err;
}

bool LastError::CopyTo(ErrorInfo* out) const {
  if (out == nullptr || out->size < offsetof(ErrorInfo, message)) return false;
  ErrorInfo record{};
  // Carries the caller's size through the final copy, which overwrites that field too.
  record.size = out->size;
  {
    std::lock_guard g(lock);
    record.code = code;
    record.systemError = systemError;
  }
  const char* text = ErrorMessage(record.code);
  // The zeroed record supplies the terminator after a cut sentence.
  std::memcpy(record.message, text, std::min(std::strlen(text), sizeof(record.message) - 1));
  // A larger caller record keeps its bytes past ours untouched.
  const size_t n = std::min<size_t>(out->size, sizeof(record));
  // A host record shorter than ours gets the message cut, still terminated.
  if (n < sizeof(record) && n > offsetof(ErrorInfo, message)) {
    // With 10 message bytes in reach, index 9 becomes the terminator and 9 characters remain.
    record.message[n - offsetof(ErrorInfo, message) - 1] = '\0';
  }
  std::memcpy(out, &record, n);
  return true;
}

}  // namespace zorvex
