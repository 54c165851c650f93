// SPDX-License-Identifier: LGPL-2.1-or-later
// Turning an I420 picture upright: the library reports a picture's rotation
// (Control 103) and leaves turning it to the host.
#pragma once

#include <cstdint>
#include <vector>

namespace zorvex::tool {

// Rotation code of Control(103) to clockwise degrees: 1 = 90, 2 = 180,
// 3 = 270; anything else 0.
int RotationDegrees(int64_t code);

// Turns the I420 picture (width x height, both even) clockwise by
// RotationDegrees(code) into *out and sets *outWidth, *outHeight.
void RotateI420(const uint8_t* src, int width, int height, int64_t code, std::vector<uint8_t>* out,
                int* outWidth, int* outHeight);

}  // namespace zorvex::tool
