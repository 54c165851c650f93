// SPDX-License-Identifier: LGPL-2.1-or-later
// The record's hdrPassthrough reaches the Demuxer: 1 keeps HDR pictures as
// their values; 0, or a record that ends before the field, tone-maps them.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "demux/demuxer.h"
#include "host/create_instance.h"
#include "host/ffmpeg_media_file.h"
#include "tests/support/host_harness.h"
#include "tests/support/test_support.h"

namespace zorvex {
namespace {

TEST(HdrPassthrough, TheRecordChoosesWhetherHdrIsToneMapped) {
  const std::string clip = test::MakeClip(
      "hdr10_pq.mkv",
      "-f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -c:v libx265 -pix_fmt yuv420p10le "
      "-x265-params log-level=error:colorprim=bt2020:transfer=smpte2084:colormatrix=bt2020nc "
      "-color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc");
  const std::u16string path = test::ToU16(clip);
  struct Case {
    uint32_t size;
    int32_t passthrough;
    bool toneMapped;
  } cases[] = {
      {sizeof(CreateInstanceParams), 1, false},
      {sizeof(CreateInstanceParams), 0, true},
      {static_cast<uint32_t>(offsetof(CreateInstanceParams, hdrPassthrough)), 1, true},
  };
  for (const Case& c : cases) {
    test::RecordingListener listener;
    CreateInstanceParams params{};
    params.size = c.size;
    params.path = path.c_str();
    params.listener = &listener;
    params.hdrPassthrough = c.passthrough;
    CFFmpegMediaFile* instance = CreateInstanceFromParams(&params);
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(instance->Open(), 1) << c.size;
    const PictureFormat& f = instance->Workers().demuxer->DeliveredPicture();
    EXPECT_EQ(f.toneMapped, c.toneMapped) << c.size << " " << c.passthrough;
    EXPECT_EQ(f.delivered.transfer, c.toneMapped ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE2084);
    instance->Destroy();
  }
}

}  // namespace
}  // namespace zorvex
