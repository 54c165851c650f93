// SPDX-License-Identifier: LGPL-2.1-or-later
// Encoding detection and line reading in whichever encoding the bytes select,
// plus the byte walks of the three grammars on the raw bytes.
#include <string>
#include <string_view>

#include "fuzz/fuzz_file.h"
#include "subtitles/files/format_ass_stream.h"
#include "subtitles/files/format_smi_stream.h"
#include "subtitles/files/format_srt_stream.h"

namespace {

// Runs the fuzzed bytes through the static parsers in memory, then hands them to WriteInput and
// reads the resulting path line by line through LineReader. LineReader adds no grammar of its own:
// it exists to reach the base class's inherited file and line reading, and its NextCue reports the
// end at once. Parser results are discarded, so a run fails only by a crash or by the line-count
// trap.
class LineReader : public zorvex::SubtitleStream {
 public:
  using SubtitleStream::SubtitleStream;
  bool Open() override {
    if (!OpenFile()) return false;
    RewindToText();
    return true;
  }
  void Close() override { file.Close(); }
  bool NextCue(zorvex::SubtitleCue&, bool& atEnd) override {
    atEnd = true;
    return false;
  }
  void Seek(int32_t) override {}
  void ReadEveryLine() {
    for (size_t n = 0; !file.Exhausted(); ++n) {
      // Turns a ReadLine that returns true without advancing into a crash instead of an endless
      // loop.
      if (n > 10'000'000) __builtin_trap();
      std::string line;
      if (!ReadLine(line)) break;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zorvex::IsUtf8Text(data, size);
  zorvex::DetectEncodingOfBytes(bytes);
  zorvex::FormatSrtStream::StripSrtTags(bytes);
  int32_t start = 0, end = 0;
  zorvex::FormatSrtStream::ParseTimeLine(bytes, start, end);
  zorvex::FormatAssStream::StripAssOverrides(bytes);
  // substr clips at the end, so shorter and even empty input is fine here.
  zorvex::FormatAssStream::ParseAssTime(bytes.substr(0, 10));
  std::string folded(bytes);
  zorvex::FormatSmiStream::FoldToLower(folded);

  std::u16string path = zorvex::fuzz::WriteInput(data, size, "txt");
  if (path.empty()) return 0;
  LineReader reader(path);
  reader.DetectEncoding();
  reader.Open();
  reader.ReadEveryLine();
  return 0;
}
