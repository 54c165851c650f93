// SPDX-License-Identifier: LGPL-2.1-or-later
// The one diagnostic channel: LogMessage formats a UTF-16 text and hands it,
// on the calling thread, to the first registered instance (see
// instance_registry.h), which sends it to its host as event 2055.
//
// Formats understand %s (UTF-16 string), %d, %u, %lld and %%. The argument
// list is checked by type: only UTF-16 strings and integers are accepted, so
// passing a narrow string or a double is a compile error. A text longer than
// the 10,240-unit buffer (terminator included) is cut at the limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace zorvex {

inline constexpr size_t kLogBufferUnits = 10240;

class LogArg {
 public:
  enum class Kind { kNone, kString, kSigned, kUnsigned };

  constexpr LogArg() = default;
  LogArg(const char16_t* s) : kind_(Kind::kString), str_(s) {}  // NOLINT: implicit on purpose
  LogArg(const std::u16string& s) : kind_(Kind::kString), str_(s.c_str()) {}  // NOLINT
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char> && !std::is_same_v<T, char16_t>,
                                      int> = 0>
  LogArg(T v)  // NOLINT
      : kind_(std::is_signed_v<T> ? Kind::kSigned : Kind::kUnsigned),
        signed_(static_cast<int64_t>(v)),
        unsigned_(static_cast<uint64_t>(v)) {}
  LogArg(const char*) = delete;
  LogArg(double) = delete;
  LogArg(float) = delete;

  Kind kind() const { return kind_; }
  const char16_t* str() const { return str_; }
  int64_t asSigned() const { return signed_; }
  uint64_t asUnsigned() const { return unsigned_; }

 private:
  Kind kind_ = Kind::kNone;
  const char16_t* str_ = nullptr;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
};

// Formats into out (capacity units, always terminated when capacity > 0) and
// returns the number of units written without the terminator.
size_t FormatLogText(char16_t* out, size_t capacity, const char16_t* format, const LogArg* args,
                     size_t count);

// Hands a finished text to the registry; level 0 and 1 only.
void DispatchLog(unsigned level, const char16_t* text);

void LogMessageV(unsigned level, const char16_t* format, const LogArg* args, size_t count);

template <class... Args>
void LogMessage(unsigned level, const char16_t* format, const Args&... args) {
  const LogArg list[] = {LogArg(args)..., LogArg()};
  LogMessageV(level, format, list, sizeof...(Args));
}

}  // namespace zorvex
