// SPDX-License-Identifier: LGPL-2.1-or-later
#include "runtime/log.h"

#include <cstring>

namespace zorvex {

namespace {

// Bounded UTF-16 output that counts each unit offered, stored or not. The same formatting pass can
// therefore measure a text (null out) or write it; LogMessageV does both, first to drop empty
// results, then to fill its buffer.
class Writer {
 public:
  Writer(char16_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Put(char16_t c) {
    // The last unit stays reserved for the terminator: with capacity 4, units 0 to 2 are stored.
    // Testing pos_ + 1 instead of capacity_ - 1 keeps capacity 0 from wrapping around.
    if (out_ != nullptr && pos_ + 1 < capacity_) out_[pos_] = c;
    ++pos_;
  }
  void PutAscii(const char* s) {
    while (*s != '\0') Put(static_cast<char16_t>(*s++));
  }
  void PutWide(const char16_t* s) {
    if (s == nullptr) {
      PutAscii("(null)");
      return;
    }
    while (*s != 0) Put(*s++);
  }
  size_t Finish() {
    // With capacity 4 and 6 units offered, the terminator goes to index 3 and 3 is returned.
    if (out_ != nullptr && capacity_ > 0) out_[pos_ < capacity_ ? pos_ : capacity_ - 1] = 0;
    return pos_ < capacity_ ? pos_ : (capacity_ > 0 ? capacity_ - 1 : 0);
  }
  size_t Counted() const { return pos_; }

 private:
  char16_t* out_;
  size_t capacity_;
  size_t pos_ = 0;
};

void PutNumber(Writer& w, const LogArg& arg, bool asUnsigned, int bits) {
  char digits[32];
  if (arg.kind() == LogArg::Kind::kString || arg.kind() == LogArg::Kind::kNone) {
    w.PutAscii("?");
    return;
  }
  if (asUnsigned) {
    uint64_t v = arg.asUnsigned();
    // Undoes sign extension: an int of -1 under %u prints 4294967295, not the 64-bit value.
    if (bits == 32) v &= 0xFFFFFFFFu;
    snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(v));
  } else {
    int64_t v = arg.asSigned();
    // Keeps the low 32 bits and reads them as signed, so an unsigned 4294967295 under %d prints
    // -1.
    if (bits == 32) v = static_cast<int32_t>(static_cast<uint32_t>(arg.asUnsigned()));
    snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v));
  }
  w.PutAscii(digits);
}

size_t Format(Writer& w, const char16_t* format, const LogArg* args, size_t count) {
  size_t next = 0;
  // A format with more conversions than arguments gets kNone values, printed as "?", and never
  // reads past args.
  auto take = [&]() -> LogArg { return next < count ? args[next++] : LogArg(); };
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      w.Put(*p);
      continue;
    }
    const char16_t* conv = p + 1;
    if (*conv == u'%') {
      w.Put(u'%');
      p = conv;
    } else if (*conv == u's') {
      LogArg a = take();
      if (a.kind() == LogArg::Kind::kString) {
        w.PutWide(a.str());
      } else {
        w.PutAscii("?");
      }
      p = conv;
    } else if (*conv == u'd' || *conv == u'i') {
      PutNumber(w, take(), false, 32);
      p = conv;
    } else if (*conv == u'u') {
      PutNumber(w, take(), true, 32);
      p = conv;
    } else if (conv[0] == u'l' && conv[1] == u'l' && (conv[2] == u'd' || conv[2] == u'u')) {
      // Each && stops at a terminator, so conv[2] is read only when two units precede it.
      PutNumber(w, take(), conv[2] == u'u', 64);
      p = conv + 2;
    } else {
      // Unknown conversion: shown as written.
      w.Put(u'%');
      // After a lone % at the end, p must not move onto the terminator, or the loop's ++p would
      // step past it.
      if (*conv == 0) break;
      w.Put(*conv);
      p = conv;
    }
  }
  return w.Counted();
}

}  // namespace

size_t FormatLogText(char16_t* out, size_t capacity, const char16_t* format, const LogArg* args,
                     size_t count) {
  if (format == nullptr) {
    if (out != nullptr && capacity > 0) out[0] = 0;
    return 0;
  }
  Writer w(out, capacity);
  Format(w, format, args, count);
  return w.Finish();
}

void LogMessageV(unsigned level, const char16_t* format, const LogArg* args, size_t count) {
  if (level > 1 || format == nullptr) return;
  Writer counter(nullptr, 0);
  if (Format(counter, format, args, count) == 0) return;
  char16_t buffer[kLogBufferUnits];
  std::memset(buffer, 0, sizeof buffer);
  FormatLogText(buffer, kLogBufferUnits, format, args, count);
  DispatchLog(level, buffer);
}

}  // namespace zorvex
