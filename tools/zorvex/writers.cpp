// SPDX-License-Identifier: LGPL-2.1-or-later
#include "tools/zorvex/writers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/crc.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace zorvex::tool {

namespace {

// Writes the tool's audio and picture outputs and computes a checksum. The WAV and Y4M writers
// open a file, send their data through Put, which goes silent after the first failure, and end in
// Finish, which closes the file. The WAV header needs the final length, so it is written twice,
// while the Y4M header is written once by Begin, ahead of the pictures. WritePng keeps no state
// and encodes in memory before it touches the disk.
std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

// Low byte first whatever the host's byte order: 0x1234 is stored as 34 12.
void Le16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}

void Le32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool OutputFile::Open(const std::string& path, std::string* error) {
  path_ = path;
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = Reason(path);
    return false;
  }
  return true;
}

// Keeps only the first cause. It reads errno, so it has to be called directly after the call that
// failed.
void OutputFile::Fail() {
  if (failure_.empty()) failure_ = Reason(path_);
}

bool OutputFile::Put(const void* data, size_t bytes) {
  if (file_ == nullptr || failed()) return false;
  if (std::fwrite(data, 1, bytes, file_) == bytes) return true;
  Fail();
  return false;
}

bool OutputFile::TakeFailure(std::string* message) {
  if (!failed() || told_) return false;
  told_ = true;
  *message = failure_;
  return true;
}

// Without an open file this only repeats the earlier outcome, so a second call is harmless.
bool OutputFile::Close(std::string* error) {
  if (file_ == nullptr) return !failed();
  // stdio buffers, so a full disk may show up only here, long after Put returned true.
  if (std::fflush(file_) != 0) Fail();
  if (std::fclose(file_) != 0) Fail();
  // fclose gives up the stream even when it fails, so the pointer must not be used again.
  file_ = nullptr;
  if (!failed()) return true;
  std::string message;
  if (TakeFailure(&message)) *error = message;
  return false;
}

// Returns true even when the header could not be written: that failure is kept for TakeFailure or
// Finish. The header written here still has zero rate, channels and length.
bool WavWriter::Open(const std::string& path, std::string* error) {
  if (!OutputFile::Open(path, error)) return false;
  uint8_t header[44];
  Header(header);
  // Onto the disk now, not left in stdio's buffer: the space it takes is
  // then the file's, and the header rewritten at the end needs no more,
  // even once another output has filled the disk.
  if (Put(header, sizeof(header)) && std::fflush(file_) != 0) Fail();
  return true;
}

void WavWriter::Header(uint8_t (&header)[44]) const {
  // Caps the length so that the RIFF size 36 + data still fits 32 bits: 36 + 0xFFFFFFDB is exactly
  // 0xFFFFFFFF.
  uint32_t data = static_cast<uint32_t>(dataBytes_ > 0xFFFFFFDBu ? 0xFFFFFFDBu : dataBytes_);
  std::memcpy(header, "RIFF", 4);
  Le32(header + 4, 36 + data);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  Le32(header + 16, 16);
  Le16(header + 20, 1);  // PCM
  Le16(header + 22, static_cast<uint16_t>(channels_));
  Le32(header + 24, rate_);
  Le32(header + 28, rate_ * channels_ * 2);
  Le16(header + 32, static_cast<uint16_t>(channels_ * 2));
  Le16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  Le32(header + 40, data);
}

void WavWriter::Write(const uint8_t* data, uint32_t bytes, uint32_t rate, uint32_t channels) {
  if (file_ == nullptr || failed()) return;
  // A rate of 0 means that no unit has come yet; empty() and Finish rely on the same mark.
  if (rate_ == 0) {
    rate_ = rate;
    channels_ = channels;
  }
  if (rate != rate_ || channels != channels_) {
    ++skipped_;
    return;
  }
  // Counts what stdio accepted, which may be more than reaches the disk; Finish corrects the total
  // after a failure.
  if (Put(data, bytes)) dataBytes_ += bytes;
}

bool WavWriter::Finish(std::string* error) {
  if (file_ == nullptr) return !failed();
  if (rate_ == 0) {
    rate_ = 48000;
    channels_ = 2;
  }
  // What was written stays a valid WAV, also after a failed write: the
  // header counts only the units written whole and goes to offset 0
  // beside stdio, whose buffer may still hold what a full disk refused.
  // Rewriting those bytes needs no new space.
  if (std::fflush(file_) != 0) Fail();
  if (failed()) {
    // stdio took units the disk then refused: count what reached the file.
    struct stat st {};
    const uint64_t onDisk =
        fstat(fileno(file_), &st) == 0 && st.st_size > 44 ? static_cast<uint64_t>(st.st_size) - 44 : 0;
    // One 16-bit sample for each channel. With 2 channels and a file of 1050 bytes, onDisk is
    // 1006, the remainder by 4 is 2, so 1004 bytes count and the file is cut to 1048.
    const uint64_t block = static_cast<uint64_t>(channels_) * 2;
    dataBytes_ = std::min(dataBytes_, onDisk - onDisk % block);
    // A part of a unit past them goes: the file is as long as its header says.
    if (ftruncate(fileno(file_), static_cast<off_t>(44 + dataBytes_)) != 0) Fail();
  }
  uint8_t header[44];
  Header(header);
  if (pwrite(fileno(file_), header, sizeof(header), 0) != static_cast<ssize_t>(sizeof(header))) {
    Fail();
  }
  return Close(error);
}

// OutputFile does not close its file on destruction, so this does. After an explicit Finish file_
// is null and nothing is written again.
WavWriter::~WavWriter() {
  std::string ignored;
  Finish(&ignored);
}

bool Y4mWriter::Open(const std::string& path, std::string* error) {
  return OutputFile::Open(path, error);
}

void Y4mWriter::Begin(int width, int height, int rateNum, int rateDen) {
  // Only the first call counts; a later one cannot change the size or add a second header.
  if (file_ == nullptr || begun()) return;
  width_ = width;
  height_ = height;
  if (rateNum <= 0 || rateDen <= 0) {
    rateNum = 25;
    rateDen = 1;
  }
  char header[128];
  // Four ints take at most 11 characters each, so the line fits the buffer and n is its full
  // length.
  const int n = std::snprintf(header, sizeof(header),
                              "YUV4MPEG2 W%d H%d F%d:%d Ip A1:1 C420mpeg2\n", width, height,
                              rateNum, rateDen);
  Put(header, static_cast<size_t>(n));
}

// A refused picture leaves the file untouched and records no failure, so false alone does not mean
// a write error. A 640x480 picture must have 460800 bytes.
bool Y4mWriter::Write(const uint8_t* data, int size, int width, int height) {
  if (file_ == nullptr || failed() || width != width_ || height != height_ ||
      size != width * height * 3 / 2) {
    return false;
  }
  return Put("FRAME\n", 6) && Put(data, static_cast<size_t>(size));
}

bool Y4mWriter::Finish(std::string* error) { return Close(error); }

Y4mWriter::~Y4mWriter() {
  std::string ignored;
  Finish(&ignored);
}

bool WritePng(const std::string& path, const uint8_t* i420, int width, int height,
              std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  // The OR has its low bit set when either side is odd; the chroma planes need both halves to be
  // whole.
  if (width <= 0 || height <= 0 || (width | height) & 1) return fail("unusable picture size");
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) return fail("FFmpeg has no PNG encoder");

  std::unique_ptr<AVFrame, void (*)(AVFrame*)> rgb(av_frame_alloc(),
                                                   [](AVFrame* f) { av_frame_free(&f); });
  rgb->format = AV_PIX_FMT_RGB24;
  rgb->width = width;
  rgb->height = height;
  if (av_frame_get_buffer(rgb.get(), 0) < 0) return fail("out of memory");

  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height,
                                   AV_PIX_FMT_RGB24, SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (sws == nullptr) return fail("swscale refused the picture");
  // Y, U and V lie back to back: at 640x480 U starts at 307200 and V at 384000, with chroma rows
  // of 320 bytes.
  const uint8_t* planes[3] = {i420, i420 + width * height, i420 + width * height * 5 / 4};
  const int strides[3] = {width, width / 2, width / 2};
  sws_scale(sws, planes, strides, 0, height, rgb->data, rgb->linesize);
  sws_freeContext(sws);

  std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> ctx(
      avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_RGB24;
  ctx->time_base = AVRational{1, 25};
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return fail("cannot open the PNG encoder");
  std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                        [](AVPacket* p) { av_packet_free(&p); });
  // One frame must yield its packet at once; the encoder is not drained, so a request for more
  // input counts as failure too.
  if (avcodec_send_frame(ctx.get(), rgb.get()) < 0 ||
      avcodec_receive_packet(ctx.get(), packet.get()) < 0) {
    return fail("PNG encoding failed");
  }
  // Opened only after encoding succeeded, so an earlier failure does not truncate an existing
  // file.
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = Reason(path);
    return false;
  }
  bool ok = std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file) ==
            static_cast<size_t>(packet->size);
  // fclose stands first so that the file is closed even after a short write, and its own error
  // counts as well.
  ok = std::fclose(file) == 0 && ok;
  if (!ok) return fail("write failed");
  return true;
}

// av_crc applies neither the initial nor the final inversion, so both are done here. Empty input
// gives 0, and the ASCII digits 123456789 give 0xCBF43926.
uint32_t Crc32(const uint8_t* data, size_t size) {
  const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
  return av_crc(table, 0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

}  // namespace zorvex::tool
