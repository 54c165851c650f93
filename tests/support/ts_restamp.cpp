// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tests/support/ts_restamp.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tests/support/test_support.h"

namespace zorvex::test {

namespace {

constexpr size_t kTsPacket = 188;
constexpr int64_t kWrap = int64_t{1} << 33;

int64_t ReadStamp(const uint8_t* b) {
  return (static_cast<int64_t>((b[0] >> 1) & 7) << 30) | (static_cast<int64_t>(b[1]) << 22) |
         (static_cast<int64_t>(b[2] >> 1) << 15) | (static_cast<int64_t>(b[3]) << 7) |
         static_cast<int64_t>(b[4] >> 1);
}

// Keeps the 4-bit prefix and the marker bits.
void WriteStamp(uint8_t* b, int64_t v) {
  b[0] = static_cast<uint8_t>((b[0] & 0xf0) | ((v >> 29) & 0x0e) | 1);
  b[1] = static_cast<uint8_t>(v >> 22);
  b[2] = static_cast<uint8_t>(((v >> 14) & 0xfe) | 1);
  b[3] = static_cast<uint8_t>(v >> 7);
  b[4] = static_cast<uint8_t>(((v << 1) & 0xfe) | 1);
}

}  // namespace

std::string RestampTs(const std::string& from, const std::string& name, int pid, double fromSeconds,
                      double shiftSeconds) {
  std::ifstream in(from, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty() || data.size() % kTsPacket != 0) throw std::runtime_error("not a TS: " + from);
  const int64_t start = std::llround(fromSeconds * 90000.0);
  const int64_t shift = std::llround(shiftSeconds * 90000.0);
  int moved = 0;
  for (size_t at = 0; at < data.size(); at += kTsPacket) {
    auto* p = reinterpret_cast<uint8_t*>(&data[at]);
    if (p[0] != 0x47) throw std::runtime_error("lost the TS sync in " + from);
    const int packetPid = ((p[1] & 0x1f) << 8) | p[2];
    const bool unitStart = (p[1] & 0x40) != 0;
    const int control = (p[3] >> 4) & 3;
    if (packetPid != pid || !unitStart || (control & 1) == 0) continue;
    size_t payload = 4;
    if ((control & 2) != 0) payload += 1 + p[4];
    if (payload + 19 > kTsPacket) continue;
    uint8_t* pes = p + payload;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) continue;
    const int flags = pes[7] >> 6;
    if ((flags & 2) == 0) continue;
    const int64_t pts = ReadStamp(pes + 9);
    if (pts < start) continue;
    WriteStamp(pes + 9, ((pts + shift) % kWrap + kWrap) % kWrap);
    if (flags == 3) {
      const int64_t dts = ReadStamp(pes + 14);
      WriteStamp(pes + 14, ((dts + shift) % kWrap + kWrap) % kWrap);
    }
    ++moved;
  }
  if (moved == 0) throw std::runtime_error("no PES of the PID moved in " + from);
  return WriteFixtureFile(name, data);
}

}  // namespace zorvex::test
