// SPDX-License-Identifier: LGPL-2.1-or-later
// Replays, through each fuzz target's own function, every input that once
// broke it (tests/regress/<target>/) and its seed corpus (fuzz/corpus/<target>/),
// so a fault the fuzzers found stays fixed in the plain build.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Builds the fuzz targets into one gtest binary and feeds them files from disk. Each target source
// defines the same entry function, so a macro renames it around its include, and the undef lets
// the next include pick another name. The first test walks a table of these functions and their
// directories; the second calls the demuxer target directly and checks what it leaves on disk.
#define LLVMFuzzerTestOneInput FuzzDialogueText
#include "fuzz/dialogue_text_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzSubtitleDraw
#include "fuzz/subtitle_draw_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzBlend
#include "fuzz/blend_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzOutline
#include "fuzz/outline_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzStyledAss
#include "fuzz/styled_ass_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzRgbToI420
#include "fuzz/rgb_to_i420_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzDemuxer
#include "fuzz/demuxer_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzSrt
#include "fuzz/srt_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzSmi
#include "fuzz/smi_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzAss
#include "fuzz/ass_fuzz.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput FuzzSubtitleStream
#include "fuzz/subtitle_stream_fuzz.cpp"
#undef LLVMFuzzerTestOneInput

namespace zorvex {
namespace {

namespace fs = std::filesystem;

struct Target {
  // Doubles as the directory name under both input roots, so it must match the folder on disk.
  const char* name;
  int (*run)(const uint8_t*, size_t);
};

TEST(FuzzRegress, EveryKnownInputRunsCleanThroughItsTarget) {
  const Target targets[] = {
      {"dialogue_text", FuzzDialogueText},
      {"subtitle_draw", FuzzSubtitleDraw},
      {"blend", FuzzBlend},
      {"outline", FuzzOutline},
      {"rgb_to_i420", FuzzRgbToI420},
      {"demuxer", FuzzDemuxer},
      {"srt", FuzzSrt},
      {"smi", FuzzSmi},
      {"ass", FuzzAss},
      {"subtitle_stream", FuzzSubtitleStream},
      {"styled_ass", FuzzStyledAss},
  };
  // Two steps up from the data directory: /src/tests/data gives /src. A trailing slash would use
  // up one of the steps.
  const fs::path root = fs::path(ZORVEX_TEST_DATA_DIR).parent_path().parent_path();
  size_t replayed = 0;
  for (const Target& t : targets) {
    for (const fs::path& dir :
         {root / "tests" / "regress" / t.name, root / "fuzz" / "corpus" / t.name}) {
      // A target may lack either directory; iterating a missing one would throw.
      if (!fs::is_directory(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().string());
        std::ifstream in(entry.path(), std::ios::binary);
        // The extra parentheses keep this from parsing as a function declaration. An empty file
        // gives size 0, and data() may then be null.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        // A nonzero return fails this input and the loop goes on; a crash ends the whole process.
        EXPECT_EQ(t.run(bytes.data(), bytes.size()), 0);
        ++replayed;
      }
    }
  }
  // With a wrong root every directory is skipped, and the test would pass having run nothing.
  EXPECT_GT(replayed, 0u);
}

TEST(FuzzRegress, TheDemuxerTargetLeavesNoInputFileBehind) {
  const uint8_t bytes[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  EXPECT_EQ(FuzzDemuxer(bytes, sizeof bytes), 0);
  // The target ran in this process, so getpid() gives the same suffix here.
  EXPECT_FALSE(fs::exists("/dev/shm/zorvex_demux_fuzz_" + std::to_string(getpid())));
}

}  // namespace
}  // namespace zorvex
