// SPDX-License-Identifier: LGPL-2.1-or-later
#include "demux/frame_allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/crc.h>
#include <libavutil/pixdesc.h>
}

namespace zorvex {
namespace {

using test::MakeClip;

// Two decodes of one clip are compared through this value, so sample data is reduced to a CRC
// while the layout stays in the clear for failure messages. A plane the frame lacks keeps linesize
// 0.
struct Picture {
  int format = -1, width = 0, height = 0;
  int linesize[4] = {};
  bool aligned = true;  // every plane on 64 bytes
  uint32_t crc = 0;     // of the visible samples of every plane
  // Line sizes and alignment count as well as samples: planes with the same image but different
  // padding per line compare unequal.
  bool operator==(const Picture& o) const {
    return format == o.format && width == o.width && height == o.height &&
           std::equal(linesize, linesize + 4, o.linesize) && aligned == o.aligned && crc == o.crc;
  }
  // GoogleTest finds this by argument-dependent lookup and uses it to print the vectors when an
  // EXPECT_EQ fails.
  friend void PrintTo(const Picture& p, std::ostream* os) {
    *os << av_get_pix_fmt_name(static_cast<AVPixelFormat>(p.format)) << " " << p.width << "x"
        << p.height << " lines " << p.linesize[0] << "/" << p.linesize[1] << "/" << p.linesize[2]
        << "/" << p.linesize[3] << (p.aligned ? "" : " unaligned") << " crc " << p.crc;
  }
};

// The CRC is FFmpeg's: under ThreadSanitizer, a copy of the planes by our
// code (or its memcpy) would check every byte against the writes the
// sanitizer imputes to the thread that mapped them.
uint32_t CrcRows(uint32_t crc, const uint8_t* plane, int linesize, int bytes, int rows) {
  const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
  for (int y = 0; y < rows; ++y) {
    // Steps by linesize but hashes just the first `bytes` of a row, so padding, whose contents are
    // unspecified, cannot make two equal pictures differ. The cast keeps the offset from being
    // multiplied in int.
    crc = av_crc(table, crc, plane + static_cast<ptrdiff_t>(y) * linesize, static_cast<size_t>(bytes));
  }
  // Handed back so that the next plane continues from it: one CRC then covers the planes in order.
  return crc;
}

Picture Describe(const AVFrame* f) {
  Picture p;
  p.format = f->format;
  p.width = f->width;
  p.height = f->height;
  const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
  uint32_t crc = 0xFFFFFFFFu;
  // The first null plane ends the walk, so a paletted frame stops after two planes and a YUV 4:2:0
  // frame after three.
  for (int i = 0; i < 4 && f->data[i] != nullptr; ++i) {
    p.linesize[i] = f->linesize[i];
    p.aligned = p.aligned && reinterpret_cast<uintptr_t>(f->data[i]) % 64 == 0;
    // In a paletted format plane 1 is the palette, not subsampled chroma.
    const bool chroma = (i == 1 || i == 2) && (d->flags & AV_PIX_FMT_FLAG_PAL) == 0;
    // Rounds up, as odd sizes need: 97x63 in 4:2:2 has chroma planes of 49x63, where a plain shift
    // would drop the last column.
    const int w = chroma ? AV_CEIL_RSHIFT(f->width, d->log2_chroma_w) : f->width;
    const int h = chroma ? AV_CEIL_RSHIFT(f->height, d->log2_chroma_h) : f->height;
    // Width times bytes per sample, which assumes one component per plane. At 10 bits (10 + 7) / 8
    // gives 2, so a 330-wide luma row is 660 bytes; at 8 bits it gives 1. A palette is 256 entries
    // of 4 bytes, hashed as a single row of 1024.
    const int bytes = (d->flags & AV_PIX_FMT_FLAG_PAL) != 0 && i == 1
                          ? 1024
                          : w * ((d->comp[0].depth + 7) / 8);
    const int rows = (d->flags & AV_PIX_FMT_FLAG_PAL) != 0 && i == 1 ? 1 : h;
    crc = CrcRows(crc, f->data[i], f->linesize[i], bytes, rows);
  }
  p.crc = crc;
  return p;
}

// Every picture of the clip's first video stream, decoded on `threads`
// frame threads, with `frames` serving the planes (null: FFmpeg's own).
// `kept` receives a reference to the last picture, to be freed by the caller.
std::vector<Picture> Decode(const std::string& clip, int threads, FrameAllocator* frames,
                            AVFrame** kept = nullptr, long* mappedWhileDecoding = nullptr) {
  // A failure on the way leaves this empty or short instead of reporting an error, so callers must
  // check that pictures came.
  std::vector<Picture> out;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, clip.c_str(), nullptr, nullptr) < 0) return out;
  avformat_find_stream_info(ctx, nullptr);
  const int v = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  // With no video stream v is negative; codec and dec then stay null and control falls through to
  // the cleanup, which accepts null.
  const AVCodec* codec = v >= 0 ? avcodec_find_decoder(ctx->streams[v]->codecpar->codec_id) : nullptr;
  AVCodecContext* dec = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
  if (dec != nullptr && avcodec_parameters_to_context(dec, ctx->streams[v]->codecpar) >= 0) {
    // Threading and the allocator are set before avcodec_open2, because opening with frame threads
    // creates the workers' contexts from this one.
    dec->thread_count = threads;
    dec->thread_type = FF_THREAD_FRAME;
    if (frames != nullptr) frames->Attach(dec);
    if (avcodec_open2(dec, codec, nullptr) >= 0) {
      AVPacket* packet = av_packet_alloc();
      AVFrame* frame = av_frame_alloc();
      // One packet may yield no picture or several, so this takes pictures until the decoder wants
      // more input or has ended.
      auto receive = [&] {
        while (avcodec_receive_frame(dec, frame) >= 0) {
          out.push_back(Describe(frame));
          // Sampled while `frame` still holds its planes; each picture overwrites the value, so
          // the caller sees the count at the last one.
          if (mappedWhileDecoding != nullptr) *mappedWhileDecoding = FrameAllocator::MappedPlanes();
          if (kept != nullptr) {
            // Drops the previous picture first, so one reference is held at a time. The clone
            // shares the decoder's planes rather than copying them, which is what lets a caller
            // test their lifetime.
            av_frame_free(kept);
            *kept = av_frame_clone(frame);
          }
          av_frame_unref(frame);
        }
      };
      while (av_read_frame(ctx, packet) >= 0) {
        if (packet->stream_index == v && avcodec_send_packet(dec, packet) >= 0) receive();
        av_packet_unref(packet);
      }
      // A null packet starts draining: pictures held back for B-picture reordering or inside frame
      // threads come out here and would otherwise be missing.
      if (avcodec_send_packet(dec, nullptr) >= 0) receive();
      av_frame_free(&frame);
      av_packet_free(&packet);
    }
  }
  avcodec_free_context(&dec);
  avformat_close_input(&ctx);
  return out;
}

// Two H.264 streams of different sizes one after the other in one TS: the
// decoder asks for planes of the new size mid-stream.
std::string SizeChangeClip() {
  const std::string a = MakeClip("frames_size_a.ts",
                                 "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.2 "
                                 "-c:v libx264 -bf 2 -pix_fmt yuv420p");
  // The one-second offset puts this stream's timestamps after the 0.2 s of the first.
  const std::string b = MakeClip("frames_size_b.ts",
                                 "-f lavfi -i testsrc2=size=176x144:rate=25:duration=0.2 "
                                 "-c:v libx264 -bf 2 -pix_fmt yuv420p -output_ts_offset 1");
  return test::JoinFixtures("frames_size_change.ts", {a, b});
}

TEST(FrameAllocator, PicturesHaveFfmpegsLayoutAndBytes) {
  struct Case {
    std::string clip;
    bool ours;  // planes served by the allocator (else FFmpeg's, by design)
    const char* why;
  } cases[] = {
      {MakeClip("frames_420.mkv", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.4 "
                                  "-c:v libx264 -bf 2 -pix_fmt yuv420p"),
       true, "8-bit 4:2:0 with B-pictures"},
      {MakeClip("frames_420p10.mkv", "-f lavfi -i testsrc2=size=330x186:rate=25:duration=0.4 "
                                     "-c:v libx264 -pix_fmt yuv420p10le"),
       true, "10-bit, a width whose lines need widening to align"},
      {MakeClip("frames_422_odd.mkv", "-f lavfi -i testsrc2=size=97x63:rate=25:duration=0.4 "
                                      "-c:v libx264 -pix_fmt yuv422p"),
       true, "odd-sized 4:2:2"},
      {MakeClip("frames_hevc10.mkv", "-f lavfi -i testsrc2=size=256x144:rate=25:duration=0.3 "
                                     "-c:v libx265 -x265-params log-level=error "
                                     "-pix_fmt yuv420p10le"),
       true, "HEVC 10-bit"},
      {SizeChangeClip(), true, "the size changes mid-stream"},
      {MakeClip("frames_pal8.mkv", "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2 "
                                   "-c:v png -pix_fmt pal8"),
       false, "paletted: FFmpeg's allocator"},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 4}) {
      const std::vector<Picture> reference = Decode(c.clip, threads, nullptr);
      ASSERT_FALSE(reference.empty()) << c.why;
      // Counts are compared with this baseline, not with zero, so planes mapped before this decode
      // do not matter.
      const long before = FrameAllocator::MappedPlanes();
      long during = before;
      std::vector<Picture> ours;
      {
        // The inner scope destroys the allocator before the final count is read.
        FrameAllocator frames;
        ours = Decode(c.clip, threads, &frames, nullptr, &during);
      }
      EXPECT_EQ(ours, reference) << c.why << " on " << threads << " threads";
      // Above the baseline proves the allocator really served planes; without this check, a silent
      // fallback to FFmpeg's own would still pass the picture comparison.
      EXPECT_EQ(during > before, c.ours) << c.why << " on " << threads << " threads";
      EXPECT_EQ(FrameAllocator::MappedPlanes(), before) << c.why << ": planes left mapped";
    }
  }
}

TEST(FrameAllocator, APictureKeptPastTheDecoderStaysReadableAndIsUnmappedWhenFreed) {
  const std::string clip = MakeClip("frames_420.mkv",
                                    "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.4 "
                                    "-c:v libx264 -bf 2 -pix_fmt yuv420p");
  const long before = FrameAllocator::MappedPlanes();
  AVFrame* kept = nullptr;
  std::vector<Picture> pictures;
  {
    FrameAllocator frames;
    // Decode frees its decoder before returning and the scope then ends the allocator, so `kept`
    // is the last user of its planes.
    pictures = Decode(clip, 4, &frames, &kept);
  }
  ASSERT_NE(kept, nullptr);
  // Exactly three, for Y, U and V of yuv420p: more would mean other pictures' planes were still
  // mapped, fewer that the kept one had lost its own.
  EXPECT_EQ(FrameAllocator::MappedPlanes(), before + 3) << "the kept picture's three planes";
  // Reads the planes again and compares with the description taken during decoding.
  EXPECT_EQ(Describe(kept), pictures.back()) << "its bytes, after its decoder and pools went";
  av_frame_free(&kept);
  EXPECT_EQ(FrameAllocator::MappedPlanes(), before);
}

}  // namespace
}  // namespace zorvex
