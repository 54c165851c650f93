#include "tools/zorvex/writers.h"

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

std::string Reason(const std::string& path) { return path + ": " + std::strerror(errno); }

void Put16(FILE* f, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  std::fwrite(b, 1, 2, f);
}

void Put32(FILE* f, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                  static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  std::fwrite(b, 1, 4, f);
}

}  // namespace

bool WavWriter::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = Reason(path);
    return false;
  }
  WriteHeader();
  return true;
}

void WavWriter::WriteHeader() {
  uint32_t data = static_cast<uint32_t>(dataBytes_ > 0xFFFFFFDBu ? 0xFFFFFFDBu : dataBytes_);
  std::fwrite("RIFF", 1, 4, file_);
  Put32(file_, 36 + data);
  std::fwrite("WAVEfmt ", 1, 8, file_);
  Put32(file_, 16);
  Put16(file_, 1);  // PCM
  Put16(file_, static_cast<uint16_t>(channels_));
  Put32(file_, rate_);
  Put32(file_, rate_ * channels_ * 2);
  Put16(file_, static_cast<uint16_t>(channels_ * 2));
  Put16(file_, 16);
  std::fwrite("data", 1, 4, file_);
  Put32(file_, data);
}

void WavWriter::Write(const uint8_t* data, uint32_t bytes, uint32_t rate, uint32_t channels) {
  if (file_ == nullptr) return;
  if (rate_ == 0) {
    rate_ = rate;
    channels_ = channels;
  }
  if (rate != rate_ || channels != channels_) {
    ++skipped_;
    return;
  }
  std::fwrite(data, 1, bytes, file_);
  dataBytes_ += bytes;
}

bool WavWriter::Finish(std::string* error) {
  if (file_ == nullptr) return true;
  if (rate_ == 0) {
    rate_ = 48000;
    channels_ = 2;
  }
  std::fseek(file_, 0, SEEK_SET);
  WriteHeader();
  bool ok = std::ferror(file_) == 0;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) *error = "could not write the WAV file";
  return ok;
}

WavWriter::~WavWriter() {
  std::string ignored;
  Finish(&ignored);
}

bool Y4mWriter::Open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) {
    *error = Reason(path);
    return false;
  }
  return true;
}

void Y4mWriter::Begin(int width, int height) {
  if (file_ == nullptr || begun()) return;
  width_ = width;
  height_ = height;
  std::fprintf(file_, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420mpeg2\n", width, height);
}

bool Y4mWriter::Write(const uint8_t* data, int size, int width, int height) {
  if (file_ == nullptr || width != width_ || height != height_ || size != width * height * 3 / 2) {
    return false;
  }
  std::fputs("FRAME\n", file_);
  std::fwrite(data, 1, static_cast<size_t>(size), file_);
  return true;
}

bool Y4mWriter::Finish(std::string* error) {
  if (file_ == nullptr) return true;
  bool ok = std::ferror(file_) == 0;
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  if (!ok) *error = "could not write the Y4M file";
  return ok;
}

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
  if (avcodec_send_frame(ctx.get(), rgb.get()) < 0 ||
      avcodec_receive_packet(ctx.get(), packet.get()) < 0) {
    return fail("PNG encoding failed");
  }
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    *error = Reason(path);
    return false;
  }
  bool ok = std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), file) ==
            static_cast<size_t>(packet->size);
  ok = std::fclose(file) == 0 && ok;
  if (!ok) return fail("write failed");
  return true;
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  const AVCRC* table = av_crc_get_table(AV_CRC_32_IEEE_LE);
  return av_crc(table, 0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

}  // namespace zorvex::tool
