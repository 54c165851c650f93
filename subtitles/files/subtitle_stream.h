// The model shared by the subtitle file readers: a byte stream with the
// end-of-file and failed states the readers' loops rely on, the cue record,
// the detection of a file's text encoding and the reading of one line in it.
//
// Cue text is narrow multibyte text: GB18030 (the "ANSI" code page here) for
// Ansi and UTF-8 files, CP936 for UTF-16 files. Both are read back by the
// worker with AnsiToUtf16, so the characters survive either way.
//
// A reader is used by one thread; nothing here takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zorvex {

struct SubtitleCue {
  std::string text;  // lines separated by one LF; may be empty
  int32_t startMs = 0;
  int32_t endMs = 0;  // never checked against startMs
};

enum class TextEncoding : int32_t {
  Utf16NoBom = 0,
  Utf16Bom = 1,
  Utf8NoBom = 2,
  Utf8Bom = 3,
  Ansi = 4,
};

// A read-only file with the states of a classic C++ file stream, kept
// explicitly because the readers depend on them exactly:
//  - a line read that reaches the end sets eof, and failed too when it found
//    no byte at all; a byte read that falls short sets both;
//  - Seek never clears eof and does nothing while failed;
//  - only Clear() or Open() reset the states.
// Text mode turns CR LF into LF; binary mode hands every byte over unchanged.
// Offsets are raw byte offsets in both modes. Reads go through an internal
// window, so positioning before every 16-bit unit costs no system call.
class SubtitleFileStream {
 public:
  enum class Mode { kBinary, kText };

  SubtitleFileStream() = default;
  ~SubtitleFileStream();
  SubtitleFileStream(const SubtitleFileStream&) = delete;
  SubtitleFileStream& operator=(const SubtitleFileStream&) = delete;

  // Failure leaves the stream failed; success clears its states.
  bool Open(const std::u16string& path, Mode mode);
  void Close();
  bool IsOpen() const { return fp != nullptr; }

  // Returns the number of bytes read; fewer than n sets eof and failed.
  size_t Read(char* dst, size_t n);
  // Fills line with the bytes up to the next LF, which is consumed and not
  // stored (nor, in text mode, a CR right before it).
  void ReadLine(std::string& line);
  void Seek(uint32_t offset);
  // Size of the file, or 0 when the stream is failed or closed.
  uint32_t EndPosition();

  bool Eof() const { return eof; }
  bool Failed() const { return failed; }
  // At its end or failed: nothing more can be read.
  bool Exhausted() const { return eof || failed; }
  void Clear() { eof = failed = false; }

 private:
  // Makes pos lie inside the window; false at the end of the file.
  bool Fill();

  std::FILE* fp = nullptr;
  Mode mode = Mode::kBinary;
  uint64_t pos = 0;
  std::vector<char> window;
  uint64_t windowStart = 0;
  size_t windowLen = 0;
  bool eof = false;
  bool failed = false;
};

class SubtitleStream {
 public:
  explicit SubtitleStream(std::u16string path);
  virtual ~SubtitleStream();
  SubtitleStream(const SubtitleStream&) = delete;
  SubtitleStream& operator=(const SubtitleStream&) = delete;

  virtual void Close() = 0;
  // true: cue holds one cue. false with atEnd set: the data is exhausted.
  // false with atEnd untouched: nothing this time, call again. The caller
  // passes an empty cue and atEnd false.
  virtual bool NextCue(SubtitleCue& cue, bool& atEnd) = 0;
  virtual void Seek(int32_t timeMs) = 0;
  // Opens in the mode the encoding needs and reads what the format needs.
  // Call DetectEncoding first.
  virtual bool Open() = 0;

  // Opens the file once to choose the encoding; Ansi when it cannot be opened.
  void DetectEncoding();

  TextEncoding GetEncoding() const { return encoding; }
  const std::u16string& GetPath() const { return path; }

 protected:
  // The first steps of every Open: opens in the encoding's mode (failed state
  // when that fails, cleared otherwise) and returns whether the file is open.
  bool OpenFile();
  // Positions at the start of the text, after the byte-order mark.
  void RewindToText();
  // Moves the reading position to a byte offset, clearing the end and
  // failed states (the bisecting seeks of the readers).
  void PositionAt(uint32_t offset);
  // The next line in the file's encoding as narrow multibyte text. False only
  // for UTF-16 files whose stream is already exhausted; then line is left as
  // it was, as it is at the end of a UTF-16 file when no unit was left.
  bool ReadLine(std::string& line);
  bool IsUtf16() const {
    return encoding == TextEncoding::Utf16NoBom || encoding == TextEncoding::Utf16Bom;
  }

  SubtitleFileStream file;
  std::u16string path;
  TextEncoding encoding = TextEncoding::Ansi;
  uint32_t unitPos = 0;    // reading position of the UTF-16 encodings
  bool bigEndian = false;  // the file starts with the FE FF mark

 private:
  bool ReadUtf16Line(std::string& line);
};

// Well-formed by the lead-byte rule and holding at least one byte >= 0x80.
bool IsUtf8Text(const unsigned char* bytes, size_t n);

// The encoding of a whole file held in memory (the rules of DetectEncoding).
TextEncoding DetectEncodingOfBytes(std::string_view bytes);

// A UTF-16 line to CP936; a unit CP936 cannot hold ends the text, and so does
// a NUL unit.
std::string WideToMultibyte(std::u16string_view units);

// The length of the multibyte character starting at text[i] (GB18030 rules,
// which CP936 shares for its two-byte characters), never past the end. Byte
// walks that change or drop bytes step by it, so they never split a Chinese
// character whose trail byte happens to be an ASCII letter or brace.
size_t MultibyteCharLength(std::string_view text, size_t i);

// atoi over text: leading white space, an optional sign, digits up to the
// first other byte; no digits give 0. Saturates at the int32 range instead of
// overflowing.
int32_t ParseLeadingInt(std::string_view text);

// Saturates a computed millisecond value into the cue's range.
int32_t ClampToInt32(int64_t value);

}  // namespace zorvex
