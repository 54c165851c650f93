// SPDX-License-Identifier: LGPL-2.1-or-later
// Output files of `zorvex play`: the WAV of the pulled audio, the YUV4MPEG2
// of the pictures, the PNG snapshots and the JSON lines of the events.
// Each writer is used by one thread at a time; the caller says which.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace zorvex::tool {

// What both writers share: the file, and the first write that failed. After
// a failed write the output stops; Finish still makes what was written a
// valid file where it can. TakeFailure hands the failure ("PATH: cause")
// over once, so the caller can say it at once.
class OutputFile {
 public:
  bool Open(const std::string& path, std::string* error);
  bool TakeFailure(std::string* message);
  bool failed() const { return !failure_.empty(); }

 protected:
  void Fail();
  // Writes all of data, or records the failure and returns false.
  bool Put(const void* data, size_t bytes);
  // Closes the file; false (with the cause in error, unless it was handed
  // over already) when anything was not written.
  bool Close(std::string* error);
  FILE* file_ = nullptr;

 private:
  std::string path_;
  std::string failure_;
  bool told_ = false;
};

// 16-bit PCM WAV. The format is fixed by the first unit; units of another
// format are counted and left out. Sizes are patched in by Finish; without a
// unit the file is a valid WAV of no samples at 48000 Hz, 2 channels.
class WavWriter : public OutputFile {
 public:
  bool Open(const std::string& path, std::string* error);
  void Write(const uint8_t* data, uint32_t bytes, uint32_t rate, uint32_t channels);
  bool Finish(std::string* error);
  uint64_t skippedUnits() const { return skipped_; }
  bool empty() const { return rate_ == 0; }
  ~WavWriter();

 private:
  void Header(uint8_t (&header)[44]) const;
  uint32_t rate_ = 0, channels_ = 0;
  uint64_t dataBytes_ = 0, skipped_ = 0;
};

// YUV4MPEG2 of I420 pictures of one size and frame rate, fixed by Begin.
class Y4mWriter : public OutputFile {
 public:
  bool Open(const std::string& path, std::string* error);
  bool begun() const { return width_ > 0; }
  // rateNum/rateDen: the file's frame rate; 0 states a nominal 25 fps.
  void Begin(int width, int height, int rateNum, int rateDen);
  // Writes the picture when it has the size given to Begin.
  bool Write(const uint8_t* data, int size, int width, int height);
  bool Finish(std::string* error);
  ~Y4mWriter();

 private:
  int width_ = 0, height_ = 0;
};

// An I420 picture (width*height*3/2 bytes) as a PNG, through swscale to RGB24
// and FFmpeg's PNG encoder.
bool WritePng(const std::string& path, const uint8_t* i420, int width, int height,
              std::string* error);

// CRC-32 (IEEE, as zlib computes it).
uint32_t Crc32(const uint8_t* data, size_t size);

}  // namespace zorvex::tool
