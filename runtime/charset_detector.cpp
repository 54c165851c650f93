// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/charset_detector.h"

#include <uchardet.h>

namespace zorvex {

// Holds one uchardet handle for the object's life: Feed passes it chunks, Finish ends the input
// and reads the verdict, and without a handle both do nothing.
CharsetDetector::CharsetDetector() : handle(uchardet_new()) {}

CharsetDetector::~CharsetDetector() {
  if (handle != nullptr) uchardet_delete(static_cast<uchardet_t>(handle));
}

void CharsetDetector::Feed(const char* bytes, size_t n) {
  if (handle != nullptr && n > 0) uchardet_handle_data(static_cast<uchardet_t>(handle), bytes, n);
}

std::string CharsetDetector::Finish() {
  if (handle == nullptr) return {};
  uchardet_data_end(static_cast<uchardet_t>(handle));
  // The text belongs to the handle, so it is copied out.
  const char* name = uchardet_get_charset(static_cast<uchardet_t>(handle));
  return name != nullptr ? std::string(name) : std::string();
}

}  // namespace zorvex
