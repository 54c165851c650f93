// SPDX-License-Identifier: LGPL-2.1-or-later
// libavfilter, loaded the first time a file needs it (only the tone mapper
// does) rather than linked: the library and the 30-odd libraries it pulls
// in (about 11 MB resident at 4K) then cost nothing in a process that plays
// no HDR file, and a host without the library still plays everything else.
// The function types are the headers' own; the file is the major version
// they describe, so the loaded ABI is the one built against.
#pragma once

#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavfilter/version_major.h>
#include <libavutil/macros.h>
}

namespace zorvex {

inline constexpr const char* kFilterLibraryFile =
    "libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR);

// The functions the tone mapper calls, each bound from the loaded library.
struct FilterLibrary {
  decltype(&::avfilter_get_by_name) avfilter_get_by_name;
  decltype(&::avfilter_graph_alloc) avfilter_graph_alloc;
  decltype(&::avfilter_graph_create_filter) avfilter_graph_create_filter;
  decltype(&::avfilter_graph_parse_ptr) avfilter_graph_parse_ptr;
  decltype(&::avfilter_graph_config) avfilter_graph_config;
  decltype(&::avfilter_graph_free) avfilter_graph_free;
  decltype(&::avfilter_inout_alloc) avfilter_inout_alloc;
  decltype(&::avfilter_inout_free) avfilter_inout_free;
  decltype(&::av_buffersrc_add_frame) av_buffersrc_add_frame;
  decltype(&::av_buffersink_get_frame) av_buffersink_get_frame;
};

// The table, loaded on the first call from any thread and kept for the
// process (never unloaded: graphs may outlive any one caller). Null when the
// library or one of its functions cannot be loaded; that is remembered, and
// every call then gives the same reason (the loader's own text) in *error.
const FilterLibrary* LoadFilterLibrary(std::string* error);

}  // namespace zorvex
