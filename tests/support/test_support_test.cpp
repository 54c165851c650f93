// SPDX-License-Identifier: LGPL-2.1-or-later
// The fixture helpers are shared by test processes running side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

namespace zorvex {
namespace {

// A reader of a fixture that another test is writing again sees the whole
// file, never an empty or partial one.
TEST(FixtureFiles, AReaderNeverSeesAHalfWrittenFile) {
  const std::string bytes(256 * 1024, 'x');
  const std::string path = test::WriteFixtureFile("rewritten_fixture.txt", bytes);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) test::WriteFixtureFile("rewritten_fixture.txt", bytes);
    done = true;
  });
  int reads = 0, partial = 0;
  while (!done || reads == 0) {
    std::ifstream in(path, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ++reads;
    if (got != bytes) ++partial;
  }
  writer.join();
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
}

}  // namespace
}  // namespace zorvex
