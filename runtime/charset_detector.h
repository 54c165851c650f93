// SPDX-License-Identifier: LGPL-2.1-or-later
// Guesses the code page of text that is neither UTF-8 nor UTF-16 (uchardet).
// Fed in chunks, so a file of any size is judged in constant memory. One
// detector per use; not shared between threads.
#pragma once

#include <cstddef>
#include <string>

namespace zorvex {

class CharsetDetector {
 public:
  CharsetDetector();
  ~CharsetDetector();
  CharsetDetector(const CharsetDetector&) = delete;
  CharsetDetector& operator=(const CharsetDetector&) = delete;

  void Feed(const char* bytes, size_t n);
  // The iconv name of the likeliest code page ("WINDOWS-1252", "SHIFT_JIS",
  // ...), or empty when there is no answer.
  std::string Finish();

 private:
  void* handle;  // uchardet_t
};

}  // namespace zorvex
