// SPDX-License-Identifier: LGPL-2.1-or-later
// The cause of an instance's last failed Open or QueryFileInfo, for
// Control(kControlGetLastError). Set and read from any host thread.
#pragma once

#include <mutex>

#include "zorvex/IMediaFile.h"

namespace zorvex {

// The sentence ErrorInfo::message carries for a code.
const char* ErrorMessage(int code);

class LastError {
 public:
  void Set(int code, int systemError = 0);
  void Clear() { Set(kErrorNone); }
  // Writes the cause into *out, no more than out->size bytes of it (the
  // size field itself is left as the host set it). False for a null out or
  // a size that does not reach the message.
  bool CopyTo(ErrorInfo* out) const;

 private:
  mutable std::mutex lock;
  int code = kErrorNone;  // guarded by lock
  int systemError = 0;    // guarded by lock
};

}  // namespace zorvex
