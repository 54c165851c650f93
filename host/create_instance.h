// SPDX-License-Identifier: LGPL-2.1-or-later
// What CreateInstanceEx does, inside the library core so tests reach it.
#pragma once

#include "zorvex/IMediaFile.h"

namespace zorvex {

class CFFmpegMediaFile;

// The caller's record as far as its `size` covers whole fields; the rest
// stays zero.
CreateInstanceParams ReadCreateInstanceParams(const CreateInstanceParams* params);

// Null when the record lacks a path or a listener. May throw std::bad_alloc.
CFFmpegMediaFile* CreateInstanceFromParams(const CreateInstanceParams* params);

}  // namespace zorvex
