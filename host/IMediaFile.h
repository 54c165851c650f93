// Zorvex public interface: the only header a host includes.
//
// A host creates one instance per media file, drives it through IMediaFile
// and hears everything through one IMediaFileListener:
//   2049  a picture: param1 is a PictureInfo* (valid during the call only)
//   2050  end of stream
//   2053  the file could not be opened
//   2054  playback started (once per instance)
//   2055  a log line: param1 level (0 or 1), param3 a const char16_t* text
// Listener calls come from library threads, one at a time per instance.
// Audio is pulled by the host with ReadAudio in units of 20 ms.
#ifndef ZORVEX_IMEDIAFILE_H
#define ZORVEX_IMEDIAFILE_H

#include <stdint.h>

#define ZORVEX_EXPORT __attribute__((visibility("default")))

enum MediaFileEvent {
  kEventPicture = 2049,
  kEventEndOfStream = 2050,
  kEventOpenFailed = 2053,
  kEventPlaybackStarted = 2054,
  kEventLog = 2055,
};

class IMediaFile;

class IMediaFileListener {
 public:
  // Never called by the library; keeps OnEvent in the second slot.
  virtual void Reserved() {}
  virtual int OnEvent(IMediaFile* sender, int event, intptr_t param1, intptr_t param2,
                      intptr_t param3, intptr_t param4) = 0;

 protected:
  ~IMediaFileListener() = default;
};

// A picture of an odd width or height is delivered at the even size below
// it (its last column or row left out), so width and height are always even.
struct PictureInfo {
  int32_t colorFormat;  // 2 = I420, the only format delivered
  uint8_t* data;
  int32_t size;  // width * height * 3 / 2
  int32_t width;
  int32_t height;
};

struct CreateInstanceParams {
  uint32_t size;         // bytes of this record the caller filled: sizeof(CreateInstanceParams)
  const char16_t* path;  // UTF-16 path of the media file, zero-terminated
  IMediaFileListener* listener;
};

#pragma pack(push, 4)
struct FileInfo {
  int32_t width;
  int32_t height;
  char videoCodec[32];  // decoder short name, zero-filled, not terminated when 32 long
  char audioCodec[32];
  int64_t fileSize;  // bytes, or a negative FFmpeg error code
};
#pragma pack(pop)
static_assert(sizeof(FileInfo) == 80, "FileInfo layout is shared with hosts");

class IMediaFile {
 public:
  virtual int Initialize(int flag) = 0;
  virtual int Open() = 0;
  virtual bool IsOpen() = 0;
  virtual void Close() = 0;
  virtual void Pause() = 0;
  virtual bool IsPaused() = 0;
  virtual int Resume() = 0;
  // Position and duration in seconds (the Ex forms: milliseconds). The
  // duration is one unit less than the file's; -1 when the file does not
  // tell its duration (a WAV header without samples).
  virtual int GetPosition(int64_t* position, int64_t* duration) = 0;
  virtual int SetPos(int64_t seconds) = 0;
  virtual bool IsAudioOnly() = 0;
  // Fills buffer with one 20 ms unit of signed 16-bit interleaved PCM. The
  // buffer must hold at least 7,680 bytes (48 kHz stereo). Returns 1 with
  // *bytes, *sampleRate and *channels set, or 0 when nothing is due.
  virtual int ReadAudio(uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate, uint32_t* channels,
                        uint32_t reserved1, uint32_t reserved2) = 0;
  virtual int QueryFileInfo(int ignored, int* audioOnly, FileInfo* info) = 0;
  virtual int Control(int command, int64_t param1, int64_t param2) = 0;
  virtual void FlushAudio() = 0;
  virtual int GetPositionEx(int64_t* positionMs, int64_t* durationMs) = 0;
  virtual int SetPosEx(int64_t milliseconds) = 0;

 protected:
  // An instance is released with DestroyInstance only: `delete` does not compile.
  virtual ~IMediaFile() = default;
};

extern "C" {
ZORVEX_EXPORT IMediaFile* CreateInstance(const char16_t* path, IMediaFileListener* listener);
ZORVEX_EXPORT IMediaFile* CreateInstanceEx(const CreateInstanceParams* params);
ZORVEX_EXPORT void DestroyInstance(IMediaFile* instance);
}

typedef IMediaFile* (*CreateInstanceFn)(const char16_t*, IMediaFileListener*);
typedef IMediaFile* (*CreateInstanceExFn)(const CreateInstanceParams*);
typedef void (*DestroyInstanceFn)(IMediaFile*);

#endif  // ZORVEX_IMEDIAFILE_H
