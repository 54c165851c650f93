// SPDX-License-Identifier: LGPL-2.1-or-later
// The Demuxer: owns everything FFmpeg knows about one open media file and
// runs the read-and-decode thread that feeds the instance's queues.
//
// Threads and ownership:
//   - Init, UnInit, ForceStereoOutput, SetOutputRate and the information
//     queries run on the owner's thread. Init and UnInit only while the
//     Demuxer thread is stopped; the output settings only between Init and
//     Start. The queries read what the thread never changes.
//   - RequestSeek, RequestSeekMs, ResetVideoClock, SeekPending,
//     SeeksRequested, `listener`, `subtitleFontHeight`, `subtitleMaxHeight`
//     and `subtitlesEnabled` may be used while the thread runs: each shared
//     field is atomic, the seek request sits under `seekLock`.
//   - DecoderState (below) groups the rest by who writes it; it is private
//     to the Demuxer.
// Every FFmpeg object is released by UnInit; a failed Init releases what it
// had opened before it returns.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "demux/catch_up.h"
#include "demux/held_packets.h"
#include "demux/picture_format.h"
#include "demux/input_guard.h"
#include "demux/stream_list.h"
#include "demux/open_failure.h"
#include "demux/time_jumps.h"
#include "zorvex/IMediaFile.h"
#include "runtime/worker_interfaces.h"
#include "runtime/thread.h"
#include "subtitles/presentation/embedded_cue_history.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace zorvex {

class FrameAllocator;
class StyledSubtitles;
class ToneMapper;
struct DemuxerPeer;

// Capacity of the resampler's output buffer: 192,000 stereo 16-bit samples.
inline constexpr int kAudioBufferBytes = 192000 * 4;
// Longest UTF-8 path handed to FFmpeg, without its terminator.
inline constexpr size_t kMaxPathBytes = 1023;
// Pictures are opened from 2 x 2 to this size on each side: the letterbox
// canvas of the largest stays below 100 MB, and an even size remains to
// deliver from the smallest.
inline constexpr int kMaxPictureSide = 8192;
// Audio streams are played from 1 kHz to 768 kHz and up to 64 channels;
// outside that a header is lying, or the resampler would take seconds and
// gigabytes to build.
inline constexpr int kMinSampleRate = 1000;
inline constexpr int kMaxSampleRate = 768000;
inline constexpr int kMaxChannels = 64;
// How far into the file a video the probe did not reach is read for its
// first picture: as far as the picture packets held for late sound reach.
inline constexpr int64_t kPictureProbeBytes = int64_t{64} << 20;

struct MediaInfo {
  int32_t width;
  int32_t height;
  int32_t frameRate;  // whole pictures per second
  int32_t rotation;   // 0 none, 1 = 90, 2 = 180, 3 = 270 degrees
  int32_t sampleRate;
  int32_t channels;
  int64_t startTime;    // container start, whole seconds
  int64_t startTimeMs;  // container start, milliseconds
  // The delivered pictures: width and height above are its size.
  PictureFormat picture;
};

// Everything FFmpeg knows about the open file, grouped by who writes it.
// The owner's thread is the one that calls Init, UnInit and the queries
// (the instance's operations, under its opLock); the Demuxer thread is the
// one Start runs. Only the Demuxer reads this; the owner's thread reaches
// what it needs through Demuxer's accessors.
struct DecoderState {
  // Set by Init on the owner's thread (the target format also by the output
  // settings before Start), then read-only while the thread runs: both
  // threads read them without a lock. The objects the pointers lead to are
  // the Demuxer thread's to use while it runs.
  AVFormatContext* context = nullptr;
  AVStream* videoStream = nullptr;
  int videoIndex = -1;
  // Decoders, owned here (FFmpeg 5 streams carry only parameters).
  AVCodecContext* videoCodec = nullptr;
  int64_t fileSize = 0;  // avio_size at opening
  int pictureSize = 0;
  // The delivered size: the decoder's size at opening rounded down to even
  // (I420 of an odd size has no single layout, so the last column or row is
  // left out), widened to square pixels. Pictures of other decoder sizes are
  // dropped.
  int pictureWidth = 0;
  int pictureHeight = 0;
  // How pictures are delivered (size, shape, colours); fixed by OpenVideo.
  PictureFormat pictureFormat;
  // HDR to SDR, made by OpenVideo when the format is tone-mapped.
  ToneMapper* toneMapper = nullptr;
  // The video decoder's picture planes, made by OpenVideo, freed after the
  // decoder.
  FrameAllocator* videoFrames = nullptr;
  uint64_t targetLayout = 0;  // the output sound; channel mask, 0 the default for the count
  int targetFormat = AV_SAMPLE_FMT_S16;
  int targetRate = 0;
  int targetChannels = 0;
  int seekByBytes = -1;   // -1 undecided, 0 time, 1 bytes
  int64_t bitRate = 0;    // the container's, for byte seeks
  int64_t startTime = 0;  // the container's start (AV_TIME_BASE), 0 when none
  bool audioDriven = false;

  // The tracks playing: set by Init, swapped in place by a track switch on
  // the Demuxer thread under Demuxer::trackLock. The Demuxer thread, their
  // only writer while it runs, reads them without the lock; the owner's
  // thread reads them under it.
  AVStream* audioStream = nullptr;
  AVStream* subtitleStream = nullptr;
  int audioIndex = -1;
  int subtitleIndex = -1;
  AVCodecContext* audioCodec = nullptr;
  AVCodecContext* subtitleCodec = nullptr;

  // The Demuxer thread's own while it runs (made or reset by Init and by a
  // seek; the owner's thread touches them only while the thread is stopped).
  AVFrame* videoFrame = nullptr;
  uint8_t* pictureBuffer = nullptr;  // pictureSize bytes, made by OpenVideo
  SwsContext* scaler = nullptr;
  int scalerWidth = 0;  // what `scaler` was made for
  int scalerHeight = 0;
  int scalerFormat = -1;
  bool videoFlushed = false;
  AVFrame* audioFrame = nullptr;
  double audioClock = 0.0;
  // The sound's description as the resampler was made for it (first set
  // with the target by Init and the output settings).
  int sourceFormat = AV_SAMPLE_FMT_S16;
  int sourceRate = 0;
  uint64_t sourceLayout = 0;  // channel mask; 0 means the default layout for the count
  int sourceChannels = 0;
  uint8_t* audioBuffer = nullptr;  // kAudioBufferBytes
  SwrContext* resampler = nullptr;
  // No resampler could be built for the source description: its frames are
  // dropped (never passed on raw) until the description changes or a seek.
  bool resamplerFailed = false;
  // The pass's first time above 0 of a packet; none until one is read.
  std::optional<double> firstTimestamp;
  uint32_t passSeek = 0;  // the seek request the current reading pass started from
  double subtitleClock = 0.0;

  // Shared atomics: written by the Demuxer thread, read by the owner's
  // (videoClock is also reset by it, ResetVideoClock).
  std::atomic<double> videoClock{0.0};
  std::atomic<int64_t> lastVideoPos{0};  // byte offset of the last picture; read by RequestSeek
  // The time of the packet at lastVideoPos, negative when unknown: a byte
  // seek measures its distance from there, since the decoding runs ahead of
  // the host's position by the queued pictures. Both written under seekLock,
  // so a seek reads them as one pair.
  std::atomic<double> lastVideoTime{-1.0};
  std::atomic<int64_t> readPos{0};       // input byte offset after the last read
  // Media time of the last audio packet read, in a file without video: with
  // readPos, where a byte seek starts from when no packet knew its place.
  std::atomic<double> readTime{0.0};
  // The last audio packet there that knew its place, and its time (-1: none
  // yet); both guarded by seekLock.
  int64_t placedPos = -1;
  double placedTime = 0.0;
  // Seek requests made so far (counted by the owner's thread under seekLock):
  // an end of input is reported with passSeek, so the instance can tell a
  // report that a newer seek has overtaken. seekPending: a request waits;
  // set by the owner's thread under seekLock, cleared by the Demuxer
  // thread under it as it copies the request out, read by both without it.
  std::atomic<uint32_t> seeksRequested{0};
  std::atomic<bool> seekPending{false};

  // The seek request: written by the owner's thread, copied out by the
  // Demuxer thread, both under seekLock (a leaf lock).
  std::mutex seekLock;
  int64_t seekTarget = 0;  // guarded by seekLock
  int seekFlags = 0;       // guarded by seekLock
  int64_t seekDelta = 0;   // guarded by seekLock
  bool seekToEnd = false;  // guarded by seekLock
  bool seekExact = false;  // guarded by seekLock

  // Back to the state before any file: pointers null, numbers -1. Frees nothing.
  void Reset();
};

// The channel mask of a layout; a layout without one gets the default mask
// for its channel count (0 when there is none).
uint64_t ChannelMaskOf(const AVChannelLayout& layout);

// False, with a log line, for an audio stream outside the rates and channel
// counts the audio path plays.
bool PlayableAudio(const AVCodecParameters* par);

// The stream number of the k-th stream (1-based) of `type`; -1 when none.
int NthStreamOfType(const AVFormatContext* ctx, AVMediaType type, int k);

// Copies a planar 4:2:0 picture into a contiguous I420 buffer: `height` rows
// of `width` bytes, then floor(height/2) rows of floor(width/2) bytes for each
// chroma plane. Source strides may exceed the copied widths. (The Demuxer
// copies even sizes only.) The destination is written past the cache: a
// caller that reads it at once reads it from memory.
void CopyPicture(uint8_t* dest, const uint8_t* const planes[3], const int strides[3], int width,
                 int height);

class Demuxer : public Thread {
 public:
  Demuxer();
  ~Demuxer() override;

  // Receives decoded data and events. May be cleared while the thread runs;
  // null is treated as a receiver that accepts nothing.
  std::atomic<DemuxerInterface*> listener{nullptr};

  // 0 on success, -1 on failure, with the cause in `openFailure`.
  int Init(std::u16string path);
  // Why the last Init failed; kErrorNone after a successful one. The
  // owner's thread's, as Init is.
  OpenFailure openFailure;
  int UnInit();

  int GetMediaInfo(MediaInfo* info);
  // Writes the file's audio and subtitle streams, in file order, into
  // out[0 .. capacity) and returns how many the file has (-1 when no file is
  // open). kStreamPlays marks the streams Init opened.
  int DescribeStreams(StreamEntry* out, int capacity);
  int GetFileInfo(FileInfo* info);
  // The video stream as its pictures are delivered (demux/picture_look.cpp).
  PictureLook GetPictureLook();
  int64_t GetDuration();
  int64_t GetDurationMs();

  // Output settings, between Init and Start.
  void ForceStereoOutput();
  void SetOutputRate(int rate);

  // Threads for the video decoder from the next Init on: 0 lets the
  // automatic policy choose (demux/decoder_threads.h), a positive count is
  // cut to the cores and to what the process-wide budget has left.
  void SetDecoderThreads(int count) { requestedThreads = count; }
  // Threads the open video decoder runs on; 0 without one.
  int VideoDecoderThreads() const;
  // From the next Init on: PQ and HLG pictures keep their values (reduced
  // to 8 bits) instead of being tone-mapped to SDR.
  void SetHdrPassthrough(bool keep) { hdrPassthrough = keep; }
  // How the open file's pictures are delivered; zeroes without video.
  const PictureFormat& DeliveredPicture() const { return av->pictureFormat; }

  bool IsVideoOnly();
  bool IsAudioDriven();
  bool HasVideo() { return av->videoStream != nullptr; }
  bool HasAudio() {
    std::lock_guard g(trackLock);
    return av->audioStream != nullptr;
  }
  int GetRotation(AVStream* stream);
  double GetFrameRate();
  bool IsOpened() const { return opened; }

  // Seek requests from the owner's thread; the Demuxer thread carries them
  // out. Two requests close together merge: the later one wins.
  // Positions count from the container's start. exact: the first picture
  // is the one covering the target and the sound starts at its sample.
  // emptied runs under the request's lock once it is published: the thread
  // cannot carry the seek out (and hand on the landing's data) before the
  // owner has emptied its queues of what came before.
  void RequestSeek(int64_t seconds, int64_t current, bool exact = false,
                   const std::function<void()>& emptied = {});
  void RequestSeekMs(int64_t ms, int64_t current, bool exact = false,
                     const std::function<void()>& emptied = {});
  // A seek at or past the end: nothing more is read, the end is reported.
  void RequestSeekToEnd(const std::function<void()>& emptied = {});
  // Switches the audio track (kind kStreamAudio) or the embedded subtitle
  // track (kStreamSubtitle; -1 none) on the Demuxer's thread, in place:
  // the video decoder and the pictures go on untouched; the new sound
  // takes over from the next sample the host hears. Waits up to timeoutMs
  // for the thread (which carries it out also while paused). 1 done, 0 the
  // file lacks the track or its decoder cannot be opened (nothing changed),
  // -1 the thread did not answer.
  int SwitchTrack(int kind, int track, int timeoutMs);
  // The container's start on the media time line, seconds (0 when none).
  double StartSeconds() const { return static_cast<double>(av->startTime) / AV_TIME_BASE; }
  void ResetVideoClock() { av->videoClock = 0.0; }
  // After a seek's queues are emptied (owner's thread): the Demuxer thread
  // draws again the embedded text cue covering ms, once the seek is carried
  // out, so a seek into a cue does not leave it off until the next one.
  void RequestEmbeddedCueAt(int64_t ms) { embeddedCueAtMs.store(ms); }

  std::atomic<int> subtitleFontHeight{0};
  // The output picture's height: taller subtitle bitmaps keep their bottom rows.
  std::atomic<int> subtitleMaxHeight{0};
  std::atomic<bool> subtitlesEnabled{false};
  std::atomic<int> subtitleOutline{0};  // ring around drawn text, pixels; 0 none
  // The styled look (demux/styled_track.cpp). Owner's thread, after Init
  // and before Start: UseStyledSubtitles gives the embedded ASS/SSA stream's
  // header and the file's attached fonts to `styled` and, when that stream
  // plays, keeps it so the Demuxer thread feeds it the stream's events in
  // place of drawing them plain. False: the stream playing is not ASS/SSA.
  bool UseStyledSubtitles(const std::shared_ptr<StyledSubtitles>& styled);
  // Gives the file's attached fonts to styled (for a script beside the media).
  void AddAttachedFonts(StyledSubtitles& styled) const;
  void StopStyledSubtitles() { styledSubtitles.reset(); }
  // Which streams Init opens: 0 the default choice, k the k-th stream of
  // its kind (1-based); for subtitles -1 opens none. Set before Init. An
  // audio track the file lacks falls back to the default, a subtitle track
  // to none.
  std::atomic<int> audioTrack{0};
  std::atomic<int> subtitleTrack{0};
  std::atomic<bool> endOfFile{false};
  // The owner's flag that a Close or DestroyInstance is on its way: while
  // it is set, an Init in progress gives up its waits. Set before Init.
  const std::atomic<bool>* openAbandoned = nullptr;

  // A seek request waits for the Demuxer thread (set by the request, cleared
  // when the thread takes it).
  bool SeekPending() const { return av->seekPending; }
  // Seek requests made so far; an end of input reported with another
  // number was overtaken by a newer seek.
  uint32_t SeeksRequested() const { return av->seeksRequested; }
  // No more sound of this pass is on its way to the queue for now: the
  // reading has reached the end of the input (and nothing is held for the
  // first picture), or the holding gave up on a sound that lies more than
  // a second behind the pictures read. Sound that runs dry otherwise is
  // still coming. Any thread; false until the thread runs.
  bool SoundOutOfReach() const { return soundOutOfReach; }
  // The file's stream numbers Init chose (-1 none); the owner's thread's,
  // as Init's.
  int VideoIndex() const { return av->videoIndex; }
  int AudioIndex() {
    std::lock_guard g(trackLock);
    return av->audioIndex;
  }
  int SubtitleIndex() {
    std::lock_guard g(trackLock);
    return av->subtitleIndex;
  }

 protected:
  int Run() override;

 private:
  // Tests read and set the state through it (tests/support/demuxer_peer.h).
  friend struct DemuxerPeer;
  const std::unique_ptr<DecoderState> av;

  // True when the packet went to the styled look's track (Demuxer thread).
  bool FeedStyledSubtitle(const AVPacket* packet);
  enum class Wait { kAccepted, kStopped, kSeek };
  enum class Step { kGoOn, kStopped, kSeek, kError };
  enum MarkKind { kMarkVideo, kMarkAudio, kMarkSubtitle, kMarkKinds };

  // IsAudioDriven's test on the streams themselves; on the owner's thread
  // while the Demuxer's is stopped.
  bool ShapeIsAudioDriven();
  bool OpenVideo(AVStream* stream);
  // Fixes the delivered size and colours of the open video decoder, and
  // makes the tone mapping when they ask for it.
  void ChooseVideoOutput(AVStream* stream);
  bool OpenAudio(AVStream* stream);
  bool OpenSubtitle(AVStream* stream);
  // Demuxer thread: the requested embedded cue, drawn and handed on.
  void ShowEmbeddedCueIfAsked();
  // Draws the texts into the overlay's rectangles (ready flags set).
  void DrawEmbeddedTexts(SubtitleOverlay* overlay, const std::vector<std::u16string>& texts);
  // `threads` above 1 lets the decoder use frame and slice threads;
  // `frames`, when given, serves the decoder's pictures where it can.
  AVCodecContext* OpenDecoder(AVStream* stream, const char16_t* unsupportedText,
                              const char16_t* openFailText, int threads = 1,
                              FrameAllocator* frames = nullptr);
  void ReleaseAll();

  // targetSeconds: the target on the media time line, for byte seeks
  // without video.
  void RequestSeekImpl(int64_t target, double distanceSeconds, double targetSeconds, bool exact,
                       const std::function<void()>& emptied);
  bool CarryOutSeek();
  // On the Demuxer thread, when a switch waits.
  void CarryOutSwitch();
  int SwitchAudio(int track);
  int SwitchSubtitle(int track);
  // Packets of these streams read again after a switch's step back are
  // dropped up to what was read before it.
  bool ReadBefore(const AVPacket* packet, MarkKind kind);
  // Steps the reading back to media time `at` (or before); the packets of
  // the streams in `skip` read again are dropped up to where the reading was.
  bool StepBack(double at, std::initializer_list<MarkKind> skip);
  // Asks `ask` until it is true, polling every intervalMs.
  template <class Ask>
  Wait WaitFor(Ask ask, uint32_t intervalMs);

  double VideoPacketTime(const AVPacket* packet);
  void TakeAudioPacketTime(const AVPacket* packet);

  Step DecodeVideo(AVPacket* packet);  // null packet: drain the decoder
  // Waits for room for a picture of time t, sets what the decoder may skip,
  // and decodes the packet.
  Step FeedVideo(AVPacket* packet, double t);
  // Whether a picture packet of time t is held back rather than decoded.
  bool HoldVideo(double t);
  // Whether the held packets stay held; false also when they are full.
  bool KeepHolding();
  // The sound that goes with a picture of time t lies further on in the
  // file than `margin` before t (or none has been read yet in this pass).
  bool SoundFurtherOn(double t, double margin) const;
  // The sound's queue is running dry and its packets lie near pictures up
  // to time `newest` in the file.
  bool SoundRunningDry(double newest);
  void UpdateCatchUp(const AVPacket* packet, double t);
  // Waits for the host to play out what is queued, then reports the end;
  // kStopped or kSeek when stopped or overtaken by a seek first.
  Wait ReportEndWhenDrained();
  // False when the conversion context cannot be made (the thread ends).
  // draining: the decoder is giving out what it held at the end of input.
  bool HandlePicture(AVFrame* frame, bool draining);
  // Brings the picture into `out` as contiguous I420; false drops it.
  bool WritePicture(const AVFrame* frame, uint8_t* out);
  // Waits until the instance takes another picture of time t.
  Wait WaitForRoom(double t);
  void DecodeAudio(AVPacket* packet);  // null packet: drain the decoder
  void HandleAudioFrame(AVFrame* frame);
  // Hands on what the resampler still holds, at the end of the input.
  void FlushResampler();
  void DrainDecoders();
  bool BuildResampler(const AVFrame* frame, uint64_t layoutMask);
  SwrContext* MakeResampler(const AVFrame* frame, AVChannelLayout& in, AVChannelLayout& out,
                            bool ownMatrix);
  bool DecodeSubtitle(AVPacket* packet);

  bool opened = false;
  // The container's duration (AV_TIME_BASE) as Init found it.
  int64_t durationUs = AV_NOPTS_VALUE;
  std::atomic<int> requestedThreads{0};
  int grantedThreads = 0;  // taken from DecoderThreadBudget::Process() by OpenVideo
  std::atomic<bool> hdrPassthrough{false};
  int toneMapThreads = 0;  // the tone mapping's, from the same budget
  // The decoder was sent its end of input; it takes no packet before a flush.
  bool videoDrained = false;
  bool audioDrained = false;
  // The reading pass has reached the end of the input; the held packets
  // and the decoders' own are still to be played out.
  bool inputEnded = false;
  // Picture packets held back while the sound runs dry, and the skipping
  // that lets lagging video catch up: both the Demuxer thread's.
  HeldPackets heldVideo;
  // A bound of the holding was reached in this pass: no more waiting for
  // sound further on in the file.
  bool holdingGaveUp = false;
  CatchUp catchUp;
  // An exact seek's target (media seconds) until the sound, and the
  // pictures, have reached it: what lies before is decoded and dropped.
  // Negative: nothing to drop (a target is never below 0: the host's
  // positions are clamped to the file, which starts at 0 or later).
  double exactFrom = -1.0;
  double videoExactFrom = -1.0;
  // The start of the sound after such a target when shorter than a unit,
  // waiting for the next block; its media time.
  std::vector<uint8_t> leadIn;
  double leadInStart = 0.0;
  // After a byte seek in a file with pictures and sound, the sound is held
  // until the first picture shows where the landing is: what lies before
  // it is dropped, so no picture goes out ahead of its sound. Bounded by
  // kHeldSoundSeconds, after which it goes on as it is.
  // A decoder on frame threads gives its first picture of a pass only once
  // they have filled: from the Open and every seek its sound is held the
  // same way, whole (nothing is dropped), so the pictures do not start
  // behind the sound. Bounded also by kFirstPictureWait from the first
  // block held.
  struct HeldSound {
    std::vector<uint8_t> data;
    int rate = 0;
    int channels = 0;
    double pts = 0.0;
  };
  bool soundAwaitsPicture = false;
  // The wait is a byte seek's, which drops the sound before the picture.
  bool heldSoundTrimmed = false;
  std::vector<HeldSound> heldSound;
  double heldSoundSeconds = 0.0;
  // When the first block of the frame threads' wait was held; unset before.
  std::optional<std::chrono::steady_clock::time_point> heldSoundSince;
  // Starts the wait of a pass (the Open's or a seek's): `byteSeek` for the
  // landing of a byte seek, else only on frame threads.
  void AwaitFirstPicture(bool byteSeek);
  // Hands the held sound on from media time `from` (none: all of it).
  void ReleaseHeldSound(std::optional<double> from);
  // Hands it on whole once the frame threads' wait has lasted its bound.
  void ReleaseHeldSoundWhenDue();
  // Answers the switch waiting for its sound to take over, if any.
  void AnswerSwitch();
  uint64_t switchUnanswered = 0;  // the Demuxer thread's: a ticket to answer
  // A switch's request, guarded by switchLock; switchPending is read
  // without it.
  // Guards the audio and subtitle stream, index and decoder against a
  // switch while the owner's thread reads them (the information queries);
  // the Demuxer thread, their only writer, reads them without it.
  std::mutex trackLock;
  std::mutex switchLock;
  std::condition_variable switchDone;
  std::atomic<bool> switchPending{false};
  int switchKind = 0;    // guarded by switchLock
  int switchTrack = 0;   // guarded by switchLock
  int switchResult = 0;  // guarded by switchLock; set when done
  uint64_t switchesAsked = 0;  // guarded by switchLock
  uint64_t switchesDone = 0;   // guarded by switchLock
  // The newest packet read of the video, audio and subtitle stream (byte
  // offset, and dts else pts), and after a switch stepped back, the marks
  // up to which they are dropped as read already (none: nothing to drop).
  // The Demuxer thread's.
  struct ReadMark {
    int64_t pos = -1;
    int64_t ts = AV_NOPTS_VALUE;
  };
  ReadMark readMarks[kMarkKinds];
  ReadMark skipMarks[kMarkKinds];
  bool Rereading() const {
    return skipMarks[kMarkVideo].pos >= 0 || skipMarks[kMarkVideo].ts != AV_NOPTS_VALUE;
  }
  void ClearReadMarks() {
    for (int i = 0; i < kMarkKinds; ++i) readMarks[i] = skipMarks[i] = ReadMark{};
  }
  // The new track's first blocks take the place of the queued sound.
  bool replacingSound = false;
  // A switch stepped back while the end of the input was being played out:
  // the reading goes on instead of reporting the end.
  bool rereadAfterSwitch = false;
  // Re-anchors a stream whose time jumps against the other's.
  TimeJumps timeJumps;
  // SoundOutOfReach's answer, set by the Demuxer thread from the state
  // below (PublishSoundReach) and by Init and a seek.
  std::atomic<bool> soundOutOfReach{false};
  void PublishSoundReach();
  // The time of the last picture packet read in this pass.
  double pictureRead = 0.0;
  // This pass's sound: the time of the last audio packet read (once
  // soundSeen), and the start of the first and the end of the last block
  // handed on (once soundDecodedEnd is known). Times may be below 0 (AAC's
  // priming), so none is said by the flags, not by a value.
  double soundRead = 0.0;
  bool soundSeen = false;  // a sound packet was read in this pass
  double soundPassStart = 0.0;
  std::optional<double> soundDecodedEnd;
  // The longest recent picture decode, seconds, fading since decodeCostAt:
  // the sound queued ahead must outlast it.
  double decodeCost = 0.0;
  // When the catch-up first saw the sound over (ended, or far off in the file).
  std::optional<std::chrono::steady_clock::time_point> soundOverSince;
  std::chrono::steady_clock::time_point decodeCostAt{};
  int wantedStream[5] = {-1, -1, 0, -1, 0};
  // The embedded text cues decoded so far (Demuxer thread; kept across a
  // reopen of the same file and subtitle stream, as a track switch does).
  EmbeddedCueHistory embeddedCues;
  std::u16string embeddedCuesPath;
  int embeddedCuesStream = -1;
  // Set by RequestEmbeddedCueAt, taken by the Demuxer thread; -1 none.
  std::atomic<int64_t> embeddedCueAtMs{-1};
  // What the context may open, and its interrupt state; lives as long as it.
  InputGuard input;
  // The stream list the owner's thread reads while the thread plays.
  StreamListCopy streamList;
  // The styled look's track, fed by DecodeSubtitle; set before Start.
  std::shared_ptr<StyledSubtitles> styledSubtitles;
};

}  // namespace zorvex
