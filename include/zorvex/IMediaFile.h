// SPDX-License-Identifier: LGPL-2.1-or-later
// Zorvex public interface: the only header a host includes.
//
// A host loads libzorvex.so, creates one instance per local media file with
// CreateInstanceEx (or CreateInstance), drives it through IMediaFile, hears
// everything through one IMediaFileListener, and ends with DestroyInstance.
// Audio is not an event: the host pulls it with ReadAudio, 20 ms at a time,
// and the audio it has pulled is the clock the pictures follow. A file the
// machine cannot decode in real time keeps its sound whole: the pictures
// fall behind, then skip (first non-reference pictures, at worst all but the
// key pictures) until they catch up, with a level-0 log line at each turn.
//
// Events (IMediaFileListener::OnEvent; parameters not named are 0):
//   2049  a picture: param1 is a PictureInfo*; it and its bytes are valid
//         only during the call. param2 is 0, or with
//         CreateInstanceParams::pictureDetails a const PictureDetails*,
//         valid during the call. Before 2054 the pictures are the library's
//         stand-in (black, or the music note of an audio-only file), except
//         with CreateInstanceParams::freeRunning, which sends none.
//   2050  end of stream: once per reading pass, after the last picture. A
//         seek leaves the end state; an end a seek overtook is not reported.
//         The last picture then repeats every 500 ms until a seek or Close
//         (free-running: it does not).
//   2053  Open could not open the file (see Open for every failure).
//   2054  playback started: the first picture of the file (or, for an
//         audio-only file, the first audio unit pulled). Once per instance,
//         not once per Open.
//   2056 to 2060: state events, only with CreateInstanceParams::stateEvents:
//   2056  a seek (SetPos, SetPosEx, Control 102) has landed: the first sound
//         the host pulls after it, or for a file without sound the first
//         picture, has come; param1 its time in ms (as GetPositionEx tells
//         it). From the thread that pulled or the clock thread. A seek that
//         a newer one overtook lands as the newer one, once; a track switch
//         that plays on from the position lands as a seek too.
//   2057  a track switch (Control 105) took effect: param1 the StreamKind,
//         param2 the track as chosen (audio: 0 the default, k the k-th;
//         subtitles: -1 none, 0 the default, k the k-th), param4 the
//         language tag of the audio stream now playing (up to 8 ASCII
//         bytes in memory order, zero-padded: memcpy it into a char[8]; 0
//         when the file does not tell it or for subtitles). From the
//         caller's thread, before Control returns.
//   2058  the audio format changed: param1 the sample rate, param2 the
//         channel count of the unit ReadAudio is returning, and of the units
//         after it until the next 2058. Sent for the first unit an instance
//         delivers and whenever a unit differs from the one before it (a
//         file whose stream changes; a track switch keeps the format);
//         from inside ReadAudio.
//   2059  Pause took effect (playing before); 2060 Resume took effect
//         (paused before). From the caller's thread, before it returns.
//   2055  a log line: param1 its level, param3 a const char16_t* UTF-16 text,
//         zero-terminated, valid during the call. Level 0: the instance, the
//         demuxer and the decoders (failures, and the notes of Pause and the
//         seeks); level 1: subtitle files, the subtitle worker and refusals
//         by Open, and FFmpeg's own errors ("FFmpeg: " and its text; its
//         warnings are dropped). The library writes no log of its own and
//         nothing on stderr: this is all of it. It installs its av_log
//         callback once, with its first instance; a host that wants FFmpeg's
//         messages itself sets its own callback after that, and keeps it.
//         A line goes to the listener of the instance it is about: the
//         lines of its threads and of the calls made on it. Only a line
//         with no instance behind it (FFmpeg's from its own decoder
//         threads among them) goes to another live instance (the one
//         lowest in memory).
//
// Threads of listener calls. Calls come one at a time per instance, but not
// all from the library's threads:
//   - the clock thread: 2049, 2054, and 2055 lines it writes;
//   - the demuxer thread: 2050 and its 2055 lines; the subtitle worker: its
//     2055 lines; a decoder's own threads: FFmpeg's 2055 lines;
//   - the host's own thread, inside the call that raised them and before it
//     returns: 2053 from Open; 2055 from Open, QueryFileInfo, Pause, SetPos,
//     SetPosEx (and Control 102), and from a position query without an open
//     input; 2054 from ReadAudio for an audio-only file. They come after
//     the instance has released its own lock; one that finds the listener
//     still inside a call that outlived Close (see Open) comes on that
//     call's thread once it returns.
// A host that holds one of its own locks around such a call and takes the
// same lock in OnEvent deadlocks. A listener may call another instance: no
// instance calls a listener while it holds its own lock.
// Inside OnEvent a listener may call any operation, including Close and
// DestroyInstance; Open from inside a listener call returns 0. No event
// follows DestroyInstance.
#ifndef ZORVEX_IMEDIAFILE_H
#define ZORVEX_IMEDIAFILE_H

#include <stdint.h>

#ifndef ZORVEX_VERSION_MAJOR
// The version of this header; zorvex_version() tells the loaded library's.
// While the major version is 0 a minor version may add fields, commands and
// events; it never moves or changes what a host built against an older
// header uses (the size rule of CreateInstanceParams keeps old hosts working).
// zorvex.h (the C interface) carries the same numbers.
#define ZORVEX_VERSION_MAJOR 0
#define ZORVEX_VERSION_MINOR 3
#define ZORVEX_VERSION_PATCH 0
// One number: major << 16 | minor << 8 | patch, as zorvex_version() returns.
#define ZORVEX_MAKE_VERSION(major, minor, patch) \
  ((uint32_t)(major) << 16 | (uint32_t)(minor) << 8 | (uint32_t)(patch))
#define ZORVEX_VERSION \
  ZORVEX_MAKE_VERSION(ZORVEX_VERSION_MAJOR, ZORVEX_VERSION_MINOR, ZORVEX_VERSION_PATCH)
#endif

enum MediaFileEvent {
  kEventPicture = 2049,
  kEventEndOfStream = 2050,
  kEventOpenFailed = 2053,
  kEventPlaybackStarted = 2054,
  kEventLog = 2055,
  // Sent only to a host that set CreateInstanceParams::stateEvents:
  kEventSeekLanded = 2056,    // param1: ms of the first new sound or picture after a seek
  kEventTrackChanged = 2057,  // param1 StreamKind, param2 the track, param4 its language
  kEventAudioFormat = 2058,   // param1 sample rate, param2 channels of the units from now on
  kEventPaused = 2059,
  kEventResumed = 2060,
};

class IMediaFile;

class IMediaFileListener {
 public:
  // Never called by the library; keeps OnEvent in the second slot.
  virtual void Reserved() {}
  // The result is ignored. sender is the instance that sends the event.
  virtual int OnEvent(IMediaFile* sender, int event, intptr_t param1, intptr_t param2,
                      intptr_t param3, intptr_t param4) = 0;

 protected:
  ~IMediaFileListener() = default;
};

// A picture of an odd width or height is delivered at the even size below
// it (its last column or row left out), so width and height are always even.
// A picture of non-square samples (DVD, DV, broadcast SD) is scaled to square
// pixels at its display aspect ratio, its height kept and its width rounded
// to even: 720x480 at 16:9 comes as 854x480. QueryFileInfo reports that size.
//
// Colours: 8-bit Y'CbCr in limited range (Y 16-235), full-range sources
// (JPEG-based video among them) brought into it. HDR video (PQ or HLG) is
// tone-mapped to SDR with the Hable curve and comes in BT.709, unless the
// instance was made with hdrPassthrough. The library loads libavfilter for
// that on the first such file; a system without it plays HDR as with
// hdrPassthrough (a log line says why). Every other picture keeps the
// matrix its stream names; one that names none is BT.709 when it is HD
// (1280 columns or more, or more than 576 lines), else BT.601. RGB video is
// converted with that same choice.
struct PictureInfo {
  int32_t colorFormat;  // 2 = I420, the only format delivered
  uint8_t* data;        // Y plane (width x height), then U, then V (each width/2 x height/2)
  int32_t size;         // width * height * 3 / 2
  int32_t width;
  int32_t height;
};

// What a picture is (event 2049's param2, with pictureDetails set). The
// colour codes are FFmpeg's (libavutil/pixfmt.h): matrix AVColorSpace (1
// BT.709, 5 and 6 BT.601, 9 BT.2020), range AVColorRange (1 limited, 2 full,
// 0 unknown), primaries AVColorPrimaries, transfer
// AVColorTransferCharacteristic (2 unspecified for each).
struct PictureDetails {
  uint32_t size;   // sizeof(PictureDetails) of the library: read no field beyond it
  int32_t repeat;  // 1: shown again (paused, at the end) or the stand-in; 0: a new picture
  int64_t timeMs;  // the picture's own time stamp in ms, rounded (not less the start time)
  int64_t index;   // 0-based among the pictures decoded since Open; -1 for the stand-in
  int32_t frameRateNum;  // the stream's average frame rate, 0/0 when unknown
  int32_t frameRateDen;
  int32_t colorMatrix;  // of the delivered bytes (a full-range source is
  int32_t colorRange;   // delivered limited when it is converted)
  int32_t colorPrimaries;
  int32_t colorTransfer;
  int32_t sampleAspectNum;  // the source's sample aspect ratio, 0/1 unknown
  int32_t sampleAspectDen;
  int32_t displayAspectNum;  // its display aspect ratio (reduced), 0/1 unknown
  int32_t displayAspectDen;
  int32_t rotation;  // as Control(103): 0 none, 1 = 90, 2 = 180, 3 = 270 degrees
  int32_t reserved;  // 0
};
static_assert(sizeof(PictureDetails) == 72, "PictureDetails layout is shared with hosts");

struct CreateInstanceParams {
  // Bytes of this record the caller filled: set it to sizeof(CreateInstanceParams).
  // The library reads a field only when it lies wholly within size, so a
  // record from an older header (fewer fields) reads the missing ones as
  // null or 0, and fields a newer header adds are ignored by an older
  // library. A size too small to hold path and listener gives null.
  uint32_t size;
  const char16_t* path;          // UTF-16 path of the media file, zero-terminated; copied
  IMediaFileListener* listener;  // must stay valid until DestroyInstance returns
  // Threads for the video decoder; 0 (or a size that ends before this field)
  // lets the library choose by picture size and rate, within the cores. A
  // count is cut to the cores, and shares one budget with every instance of
  // the process, so many instances never run more than the cores.
  uint32_t decoderThreads = 0;
  // What plays. Zero in every field below (or a size that ends before it)
  // keeps the default choice.
  // Audio: 0 the file's default stream, k the k-th audio stream (1-based);
  // a k beyond the file's audio streams plays the default one.
  int32_t audioTrack = 0;
  // Subtitles: 0 a file beside the media (SubRip, SAMI, ASS), else the
  // default embedded stream; 1 none; 2 the embedded stream subtitleTrack;
  // 3 the file subtitlePath. A subtitle track or file that is missing shows
  // nothing.
  int32_t subtitleSource = 0;
  int32_t subtitleTrack = 0;               // k-th subtitle stream (1-based), with source 2
  const char16_t* subtitlePath = nullptr;  // UTF-16, zero-terminated, with source 3
  // A dark ring of this many pixels (at most 16) around subtitle text; 0 none.
  int32_t subtitleOutline = 0;
  // Non-zero: every SetPos and SetPosEx lands exactly on its target (the
  // first picture is the one showing at the target, the sound starts at its
  // sample), decoding from the key picture before it and dropping what lies
  // between. 0: seeks land on a key picture at or before the target, which
  // is quicker. Control(kControlSeekExact) makes one seek exact either way.
  int32_t exactSeek = 0;
  // Non-zero: event 2049's param2 points to the picture's PictureDetails.
  int32_t pictureDetails = 0;
  // 8000 to 192000: every audio unit comes at this sample rate, whatever
  // the file or the track (a host opens its device once); ReadAudio's
  // buffer must then hold audioSampleRate / 50 * 4 bytes (15,360 at 192
  // kHz) if that is more than 7,680. 0 (or any other value) keeps the
  // file's rule: see ReadAudio.
  int32_t audioSampleRate = 0;
  // Non-zero: the state events 2056 to 2060 are sent (see the top of this
  // file); 0 sends none of them.
  int32_t stateEvents = 0;
  // Non-zero: any regular file is tried, whatever its extension, and
  // FFmpeg's probe decides (Open fails with kErrorNotMedia when it cannot
  // read it). 0 keeps the accepted list of the README.
  int32_t anyExtension = 0;
  // 1: HDR video (PQ or HLG transfer) is not tone-mapped, for a host that
  // does that itself: its pictures are the stream's 10-bit values reduced to
  // 8 bits, in its own BT.2020 colours. 0 (or a size that ends before this
  // field): they are tone-mapped to BT.709 SDR (see PictureInfo).
  int32_t hdrPassthrough = 0;
  // Subtitle look: 0 (or a size that ends before this field) plain white
  // centred text for every format; 1 ASS and SSA cues (a file beside the
  // media or an embedded stream) drawn with their own styles, positions,
  // colours, fades and karaoke, scaled from the script's PlayResX x PlayResY
  // to the picture, with the fonts attached to the file. SubRip and SAMI
  // keep the plain look in both.
  int32_t subtitleStyle = 0;
  // Non-zero: free-running, for a host that extracts rather than plays (a
  // thumbnailer, a transcoder). There is no clock: each decoded picture goes
  // out as event 2049 as soon as it is converted, in order, each once: none
  // is dropped as late, none repeats (no stand-in before the first, nothing
  // while paused or after the end; an audio-only file's own still picture
  // goes out once), and the sound never skips pictures.
  // Audio is ready as fast as it decodes; ReadAudio still never blocks and
  // returns 0 while the next unit is being decoded (try again). No sound is
  // dropped for lying behind the pictures. 2050 comes once the last picture
  // has gone out and the last unit has been pulled. Seeks, Pause (nothing
  // goes out until Resume), track switches and Close work as in playback:
  // after a seek the pictures start at the landing (an exact seek's picture
  // covering the target; a plain seek's key picture is left out, the
  // decoder's first after its flush, and the next one comes first).
  // The queues stay bounded, so the host sets the pace: a listener that
  // takes long holds the decoding back, and so does sound nobody pulls. A
  // file with sound needs its sound pulled with ReadAudio, or dropped with
  // FlushAudio() after Open (dropped until the next ReadAudio): sound left
  // unpulled holds the decoding back (the pictures stop) once 10 s of it
  // wait, until the host pulls; 2050 waits for it too.
  // GetPosition tells the time of the last picture handed out, already
  // inside its 2049 call (for a file without pictures, of the last unit
  // pulled). decoderThreads 0 then means as many as the cores (within the
  // process's one budget). 0 (or a size that ends before this field):
  // playback in real time, as everywhere else in this file.
  int32_t freeRunning = 0;
};

enum SubtitleSource {
  kSubtitleDefault = 0,
  kSubtitleNone = 1,
  kSubtitleTrack = 2,
  kSubtitleFile = 3,
};

// One stream in the list of Control(kControlListStreams).
enum StreamKind { kStreamAudio = 1, kStreamSubtitle = 3 };
enum StreamFlags {
  kStreamPlays = 1,    // the instance's choice plays it
  kStreamDefault = 2,  // the file marks it as its default
};
#pragma pack(push, 4)
struct StreamEntry {
  int32_t kind;       // StreamKind
  int32_t index;      // 1-based among the file's streams of its kind; 0: a subtitle file
  int32_t flags;      // StreamFlags
  char codec[32];     // codec name, zero-terminated
  char language[16];  // the stream's language tag (ISO 639), zero-terminated, may be empty
  char title[64];     // its title tag, or a subtitle file's name; UTF-8, zero-terminated
};
struct StreamList {
  uint32_t size;  // set by the host: bytes it gives, sizeof(StreamList)
  int32_t count;  // entries written; -1 when the file could not be read
  int32_t total;  // entries the file has (more than count when they do not fit)
  StreamEntry entries[32];
};
#pragma pack(pop)
static_assert(sizeof(StreamEntry) == 124, "StreamEntry layout is shared with hosts");

// Control commands (IMediaFile::Control). Each returns 1, except as noted;
// an unknown command returns 0.
enum ControlCommand {
  kControlFlushAudio = 100,     // FlushAudio()
  kControlGetPositionMs = 101,  // GetPositionEx((int64_t*)param1, (int64_t*)param2)
  kControlSetPositionMs = 102,  // SetPosEx(param1)
  kControlGetRotation = 103,    // *(int64_t*)param1 = rotation code 0..3
  // (StreamList*)param1: the file's audio and subtitle streams, in file
  // order, and a subtitle file the choice would show (index 0). Works on a
  // closed instance too, as QueryFileInfo does.
  kControlListStreams = 104,
  // Switches while playing: param1 a StreamKind, param2 the track (audio: 0
  // default, k the k-th; subtitles: 0 default, -1 none, k the k-th embedded
  // stream). In place: the file is not opened again, the pictures, the
  // position and a pause go on (paused, the last picture keeps repeating
  // every 500 ms). The new audio track's sound follows the sound the host
  // has heard, within one 20 ms unit, in the same output format; the call
  // returns once it has taken over (usually within milliseconds; at most
  // 3 s). A subtitle switch touches neither sound nor pictures. On a closed
  // instance the choice holds for the next Open. Returns 0, and changes
  // nothing, for a track the file lacks (or whose decoder cannot be
  // opened), for another kind, or when called from a listener on a library
  // thread while playing; returns 0 with 2053 when the file can no longer
  // be read (its reading has ended on an error).
  kControlSelectTrack = 105,
  // (ErrorInfo*)param1: why the last Open or QueryFileInfo failed (see
  // ErrorInfo). Nothing is written for a null pointer or a size below 12.
  kControlGetLastError = 106,
  // SetPosEx(param1) landing exactly on the target, whatever the instance's
  // exactSeek (see CreateInstanceParams).
  kControlSeekExact = 107,
};

// Why Open or QueryFileInfo failed, in ErrorInfo::code. The numbers stay.
enum ErrorCode {
  kErrorNone = 0,              // no failure since the last successful Open
  kErrorNotFound = 1,          // no such file (errno ENOENT or ENOTDIR)
  kErrorNotRegularFile = 2,    // a folder (errno EISDIR), a device, a FIFO, a socket
  kErrorPermissionDenied = 3,  // the file cannot be read by this process (EACCES, EPERM)
  kErrorExtension = 4,         // the extension is not in the accepted list
  kErrorNotMedia = 5,          // FFmpeg cannot read it as media: empty, text, damaged
  kErrorNoDecodableStream = 6, // no audio or video stream the library can decode
  kErrorPictureSize = 7,       // the picture size is unknown or outside 2x2 to 8192x8192
  kErrorOutOfMemory = 8,       // errno ENOMEM
  kErrorBusy = 9,              // a worker of the previous session is still finishing
  kErrorListenerThread = 10,   // called from a listener call on a library thread
  kErrorBadPath = 11,          // the path is longer than 1023 UTF-8 bytes (ENAMETOOLONG)
};

#pragma pack(push, 4)
struct ErrorInfo {
  uint32_t size;        // set by the host: bytes it gives, sizeof(ErrorInfo); the
                        // library writes no more than that
  int32_t code;         // ErrorCode
  int32_t systemError;  // the errno behind it, 0 when there is none
  char message[116];    // a short plain-English sentence, UTF-8, zero-terminated
};
#pragma pack(pop)
static_assert(sizeof(ErrorInfo) == 128, "ErrorInfo layout is shared with hosts");

#pragma pack(push, 4)
// What QueryFileInfo reports; every field is 0 (or empty) when it does not apply.
struct FileInfo {
  // The size pictures are delivered at (see PictureInfo). An audio-only
  // file reports its still picture (a cover) here and in videoCodec ("png",
  // "mjpeg") when it has one, and 0 and an empty videoCodec when it has none.
  int32_t width;
  int32_t height;
  char videoCodec[32];  // FFmpeg decoder short name ("h264"), zero-filled,
                        // not terminated when 32 long; empty without video
  char audioCodec[32];  // the same for the audio decoder ("aac"); empty without audio
  int64_t fileSize;     // bytes, or a negative FFmpeg error code when the size is unknown
};
#pragma pack(pop)
static_assert(sizeof(FileInfo) == 80, "FileInfo layout is shared with hosts");

// One instance plays one file, the one named at creation. Operations may be
// called from any host thread (ReadAudio from the audio thread); those that
// open, close or read the file's state run one at a time inside the
// instance, so one may wait for another's end (an Open's probe, a Close).
//
// What lives for the instance and survives Close: the listener, the path,
// and 2054 having been sent. Everything else (end of stream, pause, position,
// pacing, the audio-only test, the rotation) is made anew by every Open;
// Close gives back the session's picture buffers and letterbox canvas.
//
// The table of functions, for a host that lays it out by hand (a C host uses
// zorvex.h instead): the virtual destructor takes the first two slots (the
// Itanium C++ ABI gives it a complete and a deleting entry), so Initialize is
// slot 2, Open slot 3, and so on in the order below, SetPosEx last at 17.
class IMediaFile {
 protected:
  // An instance is released with DestroyInstance only: `delete` does not
  // compile. First, so the table of functions keeps its order.
  virtual ~IMediaFile() = default;

 public:
  // Does nothing a host needs (flag has no effect). Returns 1.
  virtual int Initialize(int flag) = 0;
  // Opens the file and starts playback; pictures and the audio pull begin at
  // once. Returns 1 when playing, else 0, in one of these shapes (the
  // ErrorCode that Control(kControlGetLastError) then gives in brackets):
  //   - extension not accepted (see the README): 0 and a level-1 log line
  //     (kErrorExtension);
  //   - no such file, a folder, no permission, a path too long: 0, a level-0
  //     log line and 2053 (kErrorNotFound, kErrorNotRegularFile,
  //     kErrorPermissionDenied, kErrorBadPath);
  //   - FFmpeg cannot open the file (an empty file, a text file among them):
  //     0, a level-0 log line and 2053 (kErrorNotMedia);
  //   - no audio or video stream the library can decode: 0 and 2053
  //     (kErrorNoDecodableStream);
  //   - video without a picture size, or one outside 2x2 to 8192x8192: 0, a
  //     level-0 log line and 2053 (kErrorPictureSize);
  //   - a worker of the previous session still running after 5 s: 0 and a
  //     level-1 log line (kErrorBusy);
  //   - called from inside a listener call on a library thread: 0
  //     (kErrorListenerThread).
  // A successful Open clears the cause (kErrorNone).
  // Blocks while FFmpeg opens and probes the file (it reads up to its first
  // 5 MB), and up to 5 s more when a worker of the previous session is
  // still finishing (a listener call that outlived Close); it then returns 0,
  // and its level-1 line comes when that call returns. Opening an open
  // instance closes it first. After a failed Open, IsOpen is true until Close.
  virtual int Open() = 0;
  virtual bool IsOpen() = 0;
  // Stops playback and closes the file; a later Open starts again. Blocks
  // until the clock, demuxer and subtitle threads have stopped: at most 5 s
  // each, usually milliseconds. A listener call that blocks longer is left
  // running; what it uses stays valid until it returns. No event of the
  // closed session follows the return of Close, not even from that call.
  // Does nothing when not open. Not needed before DestroyInstance.
  virtual void Close() = 0;
  // Pictures stop (the last repeats every 500 ms; free-running, nothing goes
  // out), ReadAudio returns 0, the position stays. Writes a level-0 log line on the caller's thread.
  virtual void Pause() = 0;
  virtual bool IsPaused() = 0;
  // Continues after Pause. Returns 1.
  virtual int Resume() = 0;
  // Position and duration in whole seconds, truncated toward zero. *duration
  // is the file's duration minus 1 (so 0 for a file of 1 to 2 s); -1 when
  // the file does not tell its duration (a WAV header without samples); -2
  // when no input is open (with a log line). Returns 0 when a pointer is
  // null, else 1. The position is that of the last audio unit pulled or,
  // without audio (or once the sound has ended before the pictures), of the
  // last picture, counted from the file's start (a file whose time starts at
  // 10 s reads 0 right after Open), and always within [0, duration].
  // Durations are whole 64-bit values, never cut to 32 bits.
  virtual int GetPosition(int64_t* position, int64_t* duration) = 0;
  // Seeks to seconds from the start (the container's start time added);
  // returns at once, the demuxer seeks on its thread. The target is clamped
  // to [0, duration]; a target at or past the end ends the stream (2050).
  // Until the first picture or sound of the landing, both position calls
  // read the target; then the landing's: the key picture at or before the
  // target, or the target itself with exact seeks (CreateInstanceParams
  // exactSeek, Control 107). A failed seek leaves playback where it was.
  // Pause is kept; the end state is left. Writes a level-0 log line on the
  // caller's thread. Returns 1.
  virtual int SetPos(int64_t seconds) = 0;
  // True when the file has audio and no real video (none, or a still picture
  // beside the sound). Meaningful while open; false when not.
  virtual bool IsAudioOnly() = 0;
  // Fills buffer with the next 20 ms unit of signed 16-bit interleaved PCM.
  // The buffer must hold at least 7,680 bytes; a unit is at most 3,840 bytes
  // (20 ms of 48 kHz stereo). The format: mono stays mono, more than two
  // channels are mixed to stereo; a stream at 8000, 16000, 32000, 44100 or
  // 48000 Hz comes at its own rate, any other rate (11025, 22050, 96000 ...)
  // is converted to 44100 Hz; the format is chosen at Open (and after a
  // seek) from the track playing, and a track switch keeps it (the new
  // track is converted to it). With CreateInstanceParams::audioSampleRate
  // set, every unit comes at that rate instead. The sound ends with the
  // file's last whole unit. Returns the unit's size in bytes (also in
  // *bytes), with *sampleRate and *channels set, or 0 when nothing is due
  // (paused, no audio, not open, or the queue is empty). A host tests for
  // > 0, not == 1. Never blocks: call it at the audio device's pace (or,
  // free-running, as fast as the host takes the sound). A file whose video
  // decoder runs on frame threads (large or fast video, see the README)
  // starts its sound with its first picture: after Open and after each
  // seek, ReadAudio returns 0 until that picture is decoded, for at most
  // about 300 ms from when the sound was there, then the sound goes on
  // without it; nothing of the sound is dropped for this. A file decoded
  // on one thread gives its sound from the first pull that finds it.
  // A pull that finds the queue empty mid-play (the decoder held up, or a
  // pull that comes early) holds the pictures: they wait for the sound and
  // follow it when it comes back. They go on at their own time only once
  // the file has no more sound to give there, or after 200 ms without it.
  virtual int ReadAudio(uint8_t* buffer, uint32_t* bytes, uint32_t* sampleRate, uint32_t* channels,
                        uint32_t reserved1, uint32_t reserved2) = 0;
  // Describes the file without playing it (opening it for the query when the
  // instance is not open, which blocks as Open's probe does). The first
  // argument is not read. Returns 1 with *info filled and *audioOnly set
  // (when not null) to 1 for an audio-only file, else 0; returns 0 for an
  // extension not accepted, a null info, or a file without audio or a
  // picture size, and then sets the cause of Control(kControlGetLastError)
  // as Open does (a null info: none). Also makes the rotation of
  // Control(103) known before Open.
  virtual int QueryFileInfo(int ignored, int* audioOnly, FileInfo* info) = 0;
  // Commands; 1 for a known one, 0 (nothing done) for any other:
  //   100  FlushAudio()
  //   101  GetPositionEx((int64_t*)param1, (int64_t*)param2)
  //   102  SetPosEx(param1)
  //   103  *(int64_t*)param1 = the rotation code (nothing when param1 is 0):
  //        how far to turn each picture clockwise to show it upright, 0 none,
  //        1 = 90 degrees, 2 = 180, 3 = 270. The library delivers pictures
  //        as stored; turning them is the host's.
  //   104  list the audio and subtitle streams, 105 switch a track, 107 an
  //        exact seek: see kControlListStreams, kControlSelectTrack and
  //        kControlSeekExact above.
  //   106  the cause of the last failure: see kControlGetLastError.
  virtual int Control(int command, int64_t param1, int64_t param2) = 0;
  // Drops the queued audio, and the audio decoded after it until the next
  // ReadAudio.
  virtual void FlushAudio() = 0;
  // GetPosition in milliseconds: the position, and the duration minus 1 ms
  // (-1 when the file does not tell it, -2 when no input is open).
  virtual int GetPositionEx(int64_t* positionMs, int64_t* durationMs) = 0;
  // SetPos in milliseconds.
  virtual int SetPosEx(int64_t milliseconds) = 0;
};

// The library's exported functions for a C++ host, unmangled (zorvex.h
// declares the zorvex_ rest). A dlopen host resolves them by name with
// dlsym and calls them through the types below.
extern "C" {
// An instance for path (UTF-16, copied), without the audio-only picture: an
// audio-only file then sends no pictures. A null listener sends no events.
// Null for a null path. Nothing is opened or started until Open.
IMediaFile* CreateInstance(const char16_t* path, IMediaFileListener* listener);
// An instance for params->path with params->listener (both required, else
// null), sending the music-note picture for an audio-only file.
IMediaFile* CreateInstanceEx(const CreateInstanceParams* params);
// Closes the instance if it is open (as Close), waits for a listener call in
// progress, since no event may follow, then frees it. Null does nothing. May be called from inside
// the instance's own listener call; the instance is freed when that call returns.
void DestroyInstance(IMediaFile* instance);
// The loaded library's version, as ZORVEX_VERSION makes it.
uint32_t zorvex_version(void);
}

typedef IMediaFile* (*CreateInstanceFn)(const char16_t*, IMediaFileListener*);
typedef IMediaFile* (*CreateInstanceExFn)(const CreateInstanceParams*);
typedef void (*DestroyInstanceFn)(IMediaFile*);
typedef uint32_t (*ZorvexVersionFn)(void);

#endif  // ZORVEX_IMEDIAFILE_H
