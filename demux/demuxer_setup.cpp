// SPDX-License-Identifier: LGPL-2.1-or-later
// Opening a file, choosing and opening its streams, the output audio format,
// the information queries, and closing.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "demux/decoder_threads.h"
#include "demux/demuxer.h"
#include "demux/frame_allocator.h"
#include "demux/tone_mapper.h"
#include "demux/input_guard.h"
#include "demux/picture_probe.h"
#include "runtime/cpu_features.h"
#include "runtime/directory.h"
#include "runtime/ffmpeg_log.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "runtime/text_codec.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace zorvex {

void DecoderState::Reset() {
  context = nullptr;
  videoStream = audioStream = subtitleStream = nullptr;
  videoIndex = audioIndex = subtitleIndex = -1;
  videoCodec = audioCodec = subtitleCodec = nullptr;
  fileSize = 0;
  videoFrame = nullptr;
  pictureBuffer = nullptr;
  pictureSize = pictureWidth = pictureHeight = 0;
  pictureFormat = PictureFormat{};
  toneMapper = nullptr;
  videoFrames = nullptr;
  videoClock = 0.0;
  lastVideoPos = 0;
  lastVideoTime = -1.0;
  scaler = nullptr;
  scalerWidth = scalerHeight = 0;
  scalerFormat = -1;
  videoFlushed = false;
  audioFrame = nullptr;
  audioClock = 0.0;
  audioBuffer = nullptr;
  resampler = nullptr;
  resamplerFailed = false;
  firstTimestamp.reset();
  {
    std::lock_guard g(seekLock);
    seekTarget = 0;
    seekFlags = 0;
    seekDelta = 0;
    seekToEnd = false;
    seekExact = false;
  }
  seekPending = false;
  seekByBytes = -1;
  passSeek = seeksRequested;
  bitRate = 0;
  startTime = 0;
  readPos = 0;
  readTime = 0.0;
  placedPos = -1;
  placedTime = 0.0;
  subtitleClock = 0.0;
  audioDriven = false;
}

Demuxer::Demuxer() : av(std::make_unique<DecoderState>()) {
  InstallFfmpegLogBridge();  // before anything of FFmpeg's can speak
  av->Reset();
}

Demuxer::~Demuxer() {
  StopBeforeDestruction();
  // The owner calls UnInit first; this only catches an owner that did not.
  ReleaseAll();
}

int Demuxer::Init(std::u16string path) {
  // A previous file still held (no UnInit, or an earlier failure) is let go
  // first, so resetting the state loses nothing.
  ReleaseAll();
  opened = false;
  durationUs = AV_NOPTS_VALUE;
  av->Reset();
  endOfFile = false;
  subtitlesEnabled = false;
  videoDrained = audioDrained = false;
  inputEnded = false;
  exactFrom = videoExactFrom = -1.0;
  ClearReadMarks();
  replacingSound = rereadAfterSwitch = false;
  leadIn.clear();
  heldSound.clear();
  heldSoundSeconds = 0.0;
  heldSoundSince.reset();
  soundAwaitsPicture = heldSoundTrimmed = false;
  heldVideo.Clear();
  holdingGaveUp = false;
  catchUp.Reset();
  timeJumps.Reset();
  soundRead = soundPassStart = 0.0;
  soundDecodedEnd.reset();
  soundSeen = false;
  soundOverSince.reset();
  pictureRead = 0.0;
  soundOutOfReach = false;
  openFailure = {};

  if (path.empty()) {
    openFailure = {kErrorNotFound, ENOENT};
    return -1;
  }
  int rc = 0;

  // A name that is not UTF-8 arrives with its bytes escaped (PathToUtf16).
  std::string utf8 = PathFromUtf16(path);
  if (utf8.size() > kMaxPathBytes || utf8.find('\0') != std::string::npos) {
    // Would not fit the path buffer; never pass a cut path on.
    LogMessage(0, u"Demuxer::Init: Could not open input file extension: %s", path);
    openFailure = {kErrorBadPath, utf8.size() > kMaxPathBytes ? ENAMETOOLONG : EINVAL};
    return -1;
  }

  // Only a regular file (or what a symlink leads to): a FIFO or a device
  // would block the opening for ever, a directory cannot be played.
  if (!IsRegularFile(utf8)) {
    LogMessage(0, u"Demuxer::Init: Could not open input file extension: %s", path);
    openFailure = FailureOfPath(utf8);
    return -1;
  }
  // Through the file protocol alone, so no part of the name is read as a
  // protocol ("concat:", "pipe:").
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  input.url = "file:" + utf8;
  input.abandon = openAbandoned;
  input.opening = true;
  rc = OpenGuardedInput(&av->context, &input, &options);
  av_dict_free(&options);
  if (rc < 0) {
    input.opening = false;
    LogMessage(0, u"Demuxer::Init: Could not open input file extension: %s", path);
    openFailure = FailureOfAvError(rc);
    av->context = nullptr;
    return -1;
  }
  if (av->context == nullptr) {
    LogMessage(0, u"Demuxer::Init: Could not deduce input format from file extension: %s", path);
    openFailure = {kErrorNotMedia, 0};
    return -1;
  }
  const bool declaredTooLarge = DeclaresPictureBeyond(av->context, kMaxPictureSide);
  rc = avformat_find_stream_info(av->context, nullptr);
  input.opening = false;
  // The probe decoded a few pictures with FFmpeg's allocator and freed them
  // (tens of MB at 4K). Once a Close has raised glibc's thresholds they
  // came from the heap, whose free top is kept until trimmed: the session
  // would play on top of it.
  ReturnFreeMemory();
  if (rc < 0) {
    LogMessage(0, u"avformat_find_stream_info error: %d, %s", rc, path);
    openFailure = FailureOfAvError(rc);
    ReleaseAll();
    return -1;
  }

  AVFormatContext* ctx = av->context;
  auto take = [&](AVMediaType type, int related, int track) {
    int wanted = wantedStream[type];
    if (track > 0) {
      const int chosen = NthStreamOfType(ctx, type, track);
      if (chosen >= 0) {
        wanted = chosen;
      } else if (type == AVMEDIA_TYPE_AUDIO) {
        // Sound of another language beats silence.
        LogMessage(0, u"Demuxer::Init: no audio stream %d, the default plays", track);
      } else {
        LogMessage(0, u"Demuxer::Init: no subtitle stream %d, none shows", track);
        return -1;
      }
    }
    int index = av_find_best_stream(ctx, type, wanted, related, nullptr, 0);
    if (index < 0 || ctx->streams[index]->codecpar->codec_type != type) return -1;
    return index;
  };
  int v = take(AVMEDIA_TYPE_VIDEO, -1, 0);
  int a = take(AVMEDIA_TYPE_AUDIO, v, audioTrack);
  const int subtitleChoice = subtitleTrack;
  int s = subtitleChoice < 0 ? -1 : take(AVMEDIA_TYPE_SUBTITLE, a >= 0 ? a : v, subtitleChoice);
  if (v >= 0) {
    av->videoIndex = v;
    av->videoStream = ctx->streams[v];
  }
  if (a >= 0) {
    av->audioIndex = a;
    av->audioStream = ctx->streams[a];
  }
  if (s >= 0) {
    av->subtitleIndex = s;
    av->subtitleStream = ctx->streams[s];
  }

  // A stream the audio path cannot play is left out; the video still plays.
  if (av->audioStream != nullptr && !PlayableAudio(av->audioStream->codecpar)) {
    av->audioStream = nullptr;
    av->audioIndex = -1;
  }
  // A video the probe did not reach (its packets lie after a long stretch
  // of sound) is read on its own up to its first picture. One without any
  // picture there and no size is left out, so that its sound still plays.
  if (av->videoStream != nullptr && PictureUnknown(av->videoStream->codecpar)) {
    input.opening = true;
    const bool found = ProbeFirstPicture(ctx, av->videoIndex, &input, kPictureProbeBytes);
    input.opening = false;
    if (!found) {
      LogMessage(0, u"Demuxer::Init: no picture of the video stream decodes in the first %d MiB",
                 static_cast<int>(kPictureProbeBytes >> 20));
      const AVCodecParameters* par = av->videoStream->codecpar;
      if (av->audioStream != nullptr && (par->width <= 0 || par->height <= 0)) {
        LogMessage(0,
                   u"Demuxer::Init: the video stream has no picture size, the sound plays alone");
        av->videoStream = nullptr;
        av->videoIndex = -1;
      }
    }
  }
  if ((av->videoStream != nullptr && !OpenVideo(av->videoStream)) ||
      (av->audioStream != nullptr && !OpenAudio(av->audioStream)) ||
      (av->videoStream == nullptr && av->audioStream == nullptr)) {
    // OpenVideo tells a refused picture size or a lack of memory itself.
    if (openFailure.code == kErrorNone) {
      openFailure = {declaredTooLarge ? kErrorPictureSize : kErrorNoDecodableStream, 0};
    }
    ReleaseAll();
    av->Reset();
    return -1;
  }
  subtitlesEnabled = av->subtitleStream != nullptr && OpenSubtitle(av->subtitleStream);
  // The cues decoded before stay for a reopen of the same stream.
  if (path != embeddedCuesPath || av->subtitleIndex != embeddedCuesStream) embeddedCues.Clear();
  embeddedCuesPath = path;
  embeddedCuesStream = av->subtitleIndex;
  embeddedCueAtMs = -1;
  streamList.Take(ctx);

  av->fileSize = avio_size(ctx->pb);
  av->bitRate = ctx->bit_rate;
  av->startTime = ctx->start_time != AV_NOPTS_VALUE && ctx->start_time > 0 ? ctx->start_time : 0;
  av->readPos = ctx->pb != nullptr ? avio_tell(ctx->pb) : 0;
  av->audioDriven = ShapeIsAudioDriven();
  AwaitFirstPicture(false);
  durationUs = ctx->duration;
  opened = true;
  // Formats whose times may jump are seeked by bytes; Ogg's demuxer seeks
  // by time well (by granule position), while its bytes move in whole pages
  // of a second or two.
  av->seekByBytes =
      (ctx->iformat->flags & AVFMT_TS_DISCONT) != 0 && std::strcmp(ctx->iformat->name, "ogg") != 0
          ? 1
          : 0;
  return 0;
}

AVCodecContext* Demuxer::OpenDecoder(AVStream* stream, const char16_t* unsupportedText,
                                     const char16_t* openFailText, int threads,
                                     FrameAllocator* frames) {
  AVCodecParameters* par = stream->codecpar;
  if (par == nullptr) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) {
    LogMessage(0, unsupportedText, static_cast<int>(par->codec_id));
    return nullptr;
  }
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  if (dec == nullptr) return nullptr;
  if (avcodec_parameters_to_context(dec, par) < 0) {
    avcodec_free_context(&dec);
    return nullptr;
  }
  dec->pkt_timebase = stream->time_base;
  if (threads > 1) {
    dec->thread_count = threads;
    dec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  }
  if (frames != nullptr) frames->Attach(dec);
  if (avcodec_open2(dec, codec, nullptr) < 0) {
    if (openFailText != nullptr) {
      LogMessage(0, openFailText, static_cast<int>(par->codec_id), static_cast<int>(codec->id));
    }
    avcodec_free_context(&dec);
    return nullptr;
  }
  return dec;
}

namespace {

bool SanePictureSize(int w, int h) {
  if (w >= 2 && h >= 2 && w <= kMaxPictureSide && h <= kMaxPictureSide) return true;
  if (w == 0 || h == 0) {
    LogMessage(0, u"Demuxer::OpenVideo: the video stream has no picture size");
    return false;
  }
  LogMessage(0, u"Demuxer::OpenVideo: picture size %dx%d is outside 2x2 to %dx%d", w, h,
             kMaxPictureSide, kMaxPictureSide);
  return false;
}

}  // namespace

bool PlayableAudio(const AVCodecParameters* par) {
  const int rate = par->sample_rate;
  const int channels = par->ch_layout.nb_channels;
  if (rate < kMinSampleRate || rate > kMaxSampleRate) {
    LogMessage(0, u"Demuxer::OpenAudio: sample rate %d Hz is outside %d to %d Hz, audio left out",
               rate, kMinSampleRate, kMaxSampleRate);
    return false;
  }
  if (channels < 1 || channels > kMaxChannels) {
    LogMessage(0, u"Demuxer::OpenAudio: %d channels are outside 1 to %d, audio left out", channels,
               kMaxChannels);
    return false;
  }
  return true;
}

bool Demuxer::OpenVideo(AVStream* stream) {
  // Refused before the decoder allocates anything for it.
  const AVCodecParameters* par = stream->codecpar;
  if ((par->width != 0 || par->height != 0) && !SanePictureSize(par->width, par->height)) {
    openFailure = {kErrorPictureSize, 0};
    return false;
  }
  DecoderThreadBudget& budget = DecoderThreadBudget::Process();
  // A host's count is bounded like the automatic one: by the cores, and by
  // what the other instances of the process left.
  const int requested = requestedThreads;
  grantedThreads =
      budget.Take(requested > 0 ? std::min(requested, UsableCores())
                                : AutomaticDecoderThreads(par->width, par->height, GetFrameRate(),
                                                          UsableCores()));
  av->videoFrames = new FrameAllocator();
  av->videoCodec = OpenDecoder(stream, u"Demuxer::OpenVideo: unsupported codec: %d",
                               u"Demuxer::OpenVideo: could not open codec: %d, %d", grantedThreads,
                               av->videoFrames);
  if (av->videoCodec == nullptr) return false;
  // A decoder without threading runs on one: the rest goes back at once.
  const int running = std::max(av->videoCodec->thread_count, 1);
  grantedThreads = budget.Keep(grantedThreads, running);
  if (!SanePictureSize(av->videoCodec->width, av->videoCodec->height)) {
    openFailure = {kErrorPictureSize, 0};
    return false;
  }
  ChooseVideoOutput(stream);
  av->pictureWidth = av->pictureFormat.width;
  av->pictureHeight = av->pictureFormat.height;
  int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, av->pictureWidth, av->pictureHeight, 1);
  if (size <= 0) return false;  // no usable picture size
  av->pictureSize = size;
  // Mapped, not from malloc: pages never written (the instance usually gives
  // its own buffers) cost nothing, and its free does not move glibc's mmap
  // threshold (see demux/frame_allocator.h).
  av->pictureBuffer = AllocateZeroed(static_cast<size_t>(size));
  if (av->pictureBuffer == nullptr) openFailure = {kErrorOutOfMemory, ENOMEM};
  return av->pictureBuffer != nullptr;
}

void Demuxer::ChooseVideoOutput(AVStream* stream) {
  const AVCodecContext* dec = av->videoCodec;
  SourcePicture src;
  src.width = dec->width;
  src.height = dec->height;
  src.format = dec->pix_fmt;
  // The container's shape where it states one, else the stream's.
  src.sampleAspect = av_guess_sample_aspect_ratio(av->context, stream, nullptr);
  src.colour.matrix = dec->colorspace;
  src.colour.range = dec->color_range;
  src.colour.primaries = dec->color_primaries;
  src.colour.transfer = dec->color_trc;
  av->pictureFormat = ChoosePictureFormat(src, hdrPassthrough, kMaxPictureSide);
  PictureFormat& f = av->pictureFormat;
  if (!f.toneMapped) return;
  // Its own threads: at the decoder's count a 1080p30 stream would get one,
  // which tone-maps about a dozen pictures a second.
  toneMapThreads = DecoderThreadBudget::Process().Take(
      ToneMapThreads(f.width, f.height, GetFrameRate(), UsableCores()));
  auto mapper = std::make_unique<ToneMapper>();
  std::string why;
  if (mapper->Init(f, dec->pix_fmt, toneMapThreads, &why)) {
    av->toneMapper = mapper.release();
    return;
  }
  // Then the pictures pass as their values, and are said to be HDR.
  LogMessage(0, u"Demuxer::OpenVideo: no tone mapping (%s), HDR pictures keep their values",
             Utf8ToUtf16(why));
  DecoderThreadBudget::Process().Give(toneMapThreads);
  toneMapThreads = 0;
  av->pictureFormat = ChoosePictureFormat(src, true, kMaxPictureSide);
}

uint64_t ChannelMaskOf(const AVChannelLayout& layout) {
  if (layout.order == AV_CHANNEL_ORDER_NATIVE && layout.u.mask != 0) return layout.u.mask;
  AVChannelLayout def;
  av_channel_layout_default(&def, layout.nb_channels);
  uint64_t mask = def.order == AV_CHANNEL_ORDER_NATIVE ? def.u.mask : 0;
  av_channel_layout_uninit(&def);
  return mask;
}

namespace {

// At most 32 bytes into a zeroed field: terminated only when shorter.
void CopyCodecName(char (&field)[32], const char* name) {
  std::memcpy(field, name, std::min(std::strlen(name), sizeof(field)));
}

}  // namespace

int NthStreamOfType(const AVFormatContext* ctx, AVMediaType type, int k) {
  if (ctx == nullptr || k <= 0) return -1;
  for (unsigned i = 0; i < ctx->nb_streams; ++i) {
    if (ctx->streams[i]->codecpar->codec_type == type && --k == 0) return static_cast<int>(i);
  }
  return -1;
}

int Demuxer::DescribeStreams(StreamEntry* out, int capacity) {
  // The switch of a track swaps the indices on the Demuxer's thread.
  std::lock_guard g(trackLock);
  if (!opened) return -1;
  return streamList.Describe(out, capacity, av->audioIndex, av->subtitleIndex, subtitlesEnabled);
}

bool Demuxer::OpenAudio(AVStream* stream) {
  av->audioCodec = OpenDecoder(stream, u"Demuxer::OpenAudio: unsupported codec: %d",
                               u"Demuxer::OpenAudio: could not open codec: %d, %d");
  if (av->audioCodec == nullptr) return false;
  av->audioBuffer = static_cast<uint8_t*>(av_malloc(kAudioBufferBytes));
  if (av->audioBuffer == nullptr) return false;

  const AVChannelLayout& layout = stream->codecpar->ch_layout;
  uint64_t mask = ChannelMaskOf(layout);
  mask &= ~(AV_CH_STEREO_LEFT | AV_CH_STEREO_RIGHT);
  av->sourceFormat = av->targetFormat = AV_SAMPLE_FMT_S16;
  av->sourceRate = av->targetRate = stream->codecpar->sample_rate;
  av->sourceLayout = av->targetLayout = mask;
  av->sourceChannels = av->targetChannels = layout.nb_channels;
  return true;
}

bool Demuxer::OpenSubtitle(AVStream* stream) {
  av->subtitleCodec = OpenDecoder(stream, u"Demuxer::OpenSubtitle: unsupported codec: %d", nullptr);
  return av->subtitleCodec != nullptr;
}

void Demuxer::ReleaseAll() {
  heldVideo.Clear();
  avcodec_free_context(&av->videoCodec);
  DecoderThreadBudget::Process().Give(grantedThreads);
  grantedThreads = 0;
  av_frame_free(&av->videoFrame);
  delete av->videoFrames;
  av->videoFrames = nullptr;
  FreeZeroed(av->pictureBuffer);
  av->pictureBuffer = nullptr;
  sws_freeContext(av->scaler);
  av->scaler = nullptr;
  delete av->toneMapper;
  av->toneMapper = nullptr;
  DecoderThreadBudget::Process().Give(toneMapThreads);
  toneMapThreads = 0;
  swr_free(&av->resampler);
  avcodec_free_context(&av->audioCodec);
  av_frame_free(&av->audioFrame);
  av_freep(&av->audioBuffer);
  avcodec_free_context(&av->subtitleCodec);
  avformat_close_input(&av->context);
  streamList.Clear();
  av->videoStream = av->audioStream = av->subtitleStream = nullptr;
}

int Demuxer::UnInit() {
  if (!opened) return 0;
  ReleaseAll();
  opened = false;
  return 0;
}

int Demuxer::GetMediaInfo(MediaInfo* info) {
  std::lock_guard g(trackLock);
  if (info == nullptr) return -1;
  *info = MediaInfo{};
  if (!opened) return -1;
  if (av->videoCodec != nullptr) {
    info->width = av->pictureWidth;
    info->height = av->pictureHeight;
    AVRational avg = av->videoStream->avg_frame_rate;
    AVRational real = av->videoStream->r_frame_rate;
    if (avg.num != 0 && avg.den != 0) {
      info->frameRate = avg.num / avg.den;
    } else if (real.num != 0 && real.den != 0 && !(real.den == 1 && real.num > 100)) {
      info->frameRate = real.num / real.den;
    }
    info->rotation = GetRotation(av->videoStream);
    info->picture = av->pictureFormat;
  }
  if (av->audioCodec != nullptr) {
    info->sampleRate = av->audioCodec->sample_rate;
    info->channels = av->audioCodec->ch_layout.nb_channels;
  }
  info->startTime = av->context->start_time / 1000000;
  info->startTimeMs = av->context->start_time / 1000;
  return 0;
}

int Demuxer::GetFileInfo(FileInfo* info) {
  std::lock_guard g(trackLock);
  if (info == nullptr) return -1;
  std::memset(info, 0, sizeof(*info));
  if (!opened) return -1;
  if (av->videoCodec != nullptr) {
    info->width = av->pictureWidth;  // the size pictures are delivered at
    info->height = av->pictureHeight;
    CopyCodecName(info->videoCodec, av->videoCodec->codec->name);
  }
  if (av->audioCodec != nullptr) {
    CopyCodecName(info->audioCodec, av->audioCodec->codec->name);
  }
  info->fileSize = av->fileSize;
  return 0;
}

int64_t Demuxer::GetDuration() {
  if (av->context == nullptr) {
    LogMessage(0, u"Demuxer::GetDuration error: av->context is null");
    return -1;
  }
  // Unknown (a header without samples): 0. The copy taken at Init: a host
  // thread asks while the Demuxer's reads.
  if (durationUs == AV_NOPTS_VALUE || durationUs < 0) return 0;
  return durationUs / 1000000;
}

int64_t Demuxer::GetDurationMs() {
  if (av->context == nullptr) {
    LogMessage(0, u"Demuxer::GetDuration error: av->context is null");
    return -1;
  }
  if (durationUs == AV_NOPTS_VALUE || durationUs < 0) return 0;
  return durationUs / 1000;
}

void Demuxer::ForceStereoOutput() {
  AVChannelLayout stereo;
  av_channel_layout_default(&stereo, 2);
  av->sourceLayout = av->targetLayout = stereo.u.mask;
  av->sourceChannels = av->targetChannels = 2;
}

void Demuxer::SetOutputRate(int rate) { av->sourceRate = av->targetRate = rate; }

int Demuxer::VideoDecoderThreads() const {
  return av->videoCodec != nullptr ? std::max(av->videoCodec->thread_count, 1) : 0;
}

bool Demuxer::IsVideoOnly() { return av->videoStream != nullptr && av->audioStream == nullptr; }

bool Demuxer::IsAudioDriven() {
  // While the thread plays, a host thread asks: the answer taken at Init.
  return opened ? av->audioDriven : ShapeIsAudioDriven();
}

bool Demuxer::ShapeIsAudioDriven() {
  if (av->audioStream == nullptr) return false;
  if (av->videoStream == nullptr) return true;
  // A cover picture, or fewer than one picture per 100 seconds.
  if ((av->videoStream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) return true;
  auto still = [](AVRational r) {
    return r.num > 0 && r.den > 0 && static_cast<int64_t>(r.num) * 100 < r.den;
  };
  return still(av->videoStream->avg_frame_rate) || still(av->videoStream->r_frame_rate);
}

int Demuxer::GetRotation(AVStream* stream) {
  if (stream == nullptr) return 0;
  int r;
  if (const AVDictionaryEntry* e = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
    r = std::atoi(e->value) % 360;
  } else {
    // FFmpeg 5 reports an MP4 track's rotation only as its display matrix.
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (matrix == nullptr || size < 9 * sizeof(int32_t)) return 0;
    double angle = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
    if (std::isnan(angle)) return 0;
    // The matrix turns counter-clockwise; "rotate" counts clockwise.
    r = static_cast<int>(std::lround(-angle)) % 360;
    if (r < 0) r += 360;
  }
  switch (r) {
    case 90:
      return 1;
    case 180:
      return 2;
    case 270:
      return 3;
    default:
      return 0;
  }
}

double Demuxer::GetFrameRate() {
  if (av->videoStream == nullptr) return 0.0;
  AVRational avg = av->videoStream->avg_frame_rate;
  if (avg.num != 0 && avg.den != 0) return av_q2d(avg);
  AVRational real = av->videoStream->r_frame_rate;
  if (real.num != 0 && real.den != 0) return av_q2d(real);
  return 0.0;
}

}  // namespace zorvex
