// SPDX-License-Identifier: LGPL-2.1-or-later
// The resources embedded into the library at build time (the two built-in
// pictures as BMP files), looked up by id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zorvex {

inline constexpr int kMusicNoteBitmap = 111;  // 480 x 360
inline constexpr int kBlackBitmap = 113;      // 640 x 480

// Empty span for an unknown id.
std::span<const uint8_t> FindResource(int id);

}  // namespace zorvex
