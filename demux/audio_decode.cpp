// SPDX-License-Identifier: LGPL-2.1-or-later
// The audio path: decode, convert to the output format (signed 16-bit
// interleaved) only when the decoder delivers something else, keep the audio
// clock, hand each block to the instance.
#include <algorithm>
#include <chrono>
#include <vector>

#include "demux/demuxer.h"
#include "runtime/log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace zorvex {

namespace {

// At most this much sound waits for the first picture after a byte seek.
constexpr double kHeldSoundSeconds = 3.0;
// And at most this long for frame threads to give theirs: a host hears
// nothing meanwhile, and a file whose pictures come late or not at all
// would start its sound that much later.
constexpr std::chrono::milliseconds kFirstPictureWait{300};

// A mask of 0 (nothing left, or no standard layout) means the default for the count.
void LayoutFrom(AVChannelLayout* out, uint64_t mask, int channels) {
  if (mask == 0 || av_channel_layout_from_mask(out, mask) < 0) {
    av_channel_layout_default(out, channels);
  }
}

// Input channel i goes to output channel i % out, each output the mean of
// its inputs: for channel counts without a known layout, which the
// resampler cannot mix by itself.
void SetOwnMatrix(SwrContext* s, int in, int out) {
  std::vector<double> matrix(static_cast<size_t>(in) * out, 0.0);
  for (int o = 0; o < out; ++o) {
    int count = 0;
    for (int i = o; i < in; i += out) ++count;
    if (count == 0) {
      // More outputs than inputs: this one repeats the last input.
      matrix[static_cast<size_t>(o) * in + (in - 1)] = 1.0;
      continue;
    }
    for (int i = o; i < in; i += out) matrix[static_cast<size_t>(o) * in + i] = 1.0 / count;
  }
  swr_set_matrix(s, matrix.data(), in);
}

}  // namespace

void Demuxer::DecodeAudio(AVPacket* packet) {
  if (av->audioFrame == nullptr) {
    av->audioFrame = av_frame_alloc();
    if (av->audioFrame == nullptr) return;
  }
  int rc = avcodec_send_packet(av->audioCodec, packet);
  if (rc < 0) {
    if (packet != nullptr) LogMessage(0, u"Error while decoding audio: %d", rc);
    return;
  }
  for (;;) {
    rc = avcodec_receive_frame(av->audioCodec, av->audioFrame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
    if (rc < 0) {
      LogMessage(0, u"Error while decoding audio: %d", rc);
      break;
    }
    HandleAudioFrame(av->audioFrame);
    av_frame_unref(av->audioFrame);
  }
  if (packet == nullptr) FlushResampler();
}

void Demuxer::FlushResampler() {
  // The resampler holds back the last few milliseconds of its input until
  // told that no more comes: without this a resampled file ends early.
  if (av->resampler == nullptr) return;
  const int bytesPerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(av->targetFormat));
  const int capacity = kAudioBufferBytes / av->targetChannels / bytesPerSample;
  for (;;) {
    uint8_t* out[1] = {av->audioBuffer};
    const int got = swr_convert(av->resampler, out, capacity, nullptr, 0);
    if (got <= 0) break;
    DemuxerInterface* l = listener.load();
    if (l != nullptr && !av->seekPending) {
      l->OnAudioFrame(av->audioBuffer, got * av->targetChannels * bytesPerSample, av->targetRate,
                      av->targetChannels, av->audioClock);
    }
    if (got < capacity) break;
  }
  // Drained: made ready for the frames of a seek back (a reset that fails
  // leaves no resampler; the next frame builds one anew).
  if (swr_init(av->resampler) < 0) {
    swr_free(&av->resampler);
    av->sourceFormat = AV_SAMPLE_FMT_NONE;
  }
}

SwrContext* Demuxer::MakeResampler(const AVFrame* frame, AVChannelLayout& in, AVChannelLayout& out,
                                   bool ownMatrix) {
  SwrContext* s = nullptr;
  if (swr_alloc_set_opts2(&s, &out, static_cast<AVSampleFormat>(av->targetFormat), av->targetRate,
                          &in, static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                          nullptr) < 0 ||
      s == nullptr) {
    swr_free(&s);
    return nullptr;
  }
  if (ownMatrix) SetOwnMatrix(s, in.nb_channels, out.nb_channels);
  if (swr_init(s) < 0) swr_free(&s);
  return s;
}

bool Demuxer::BuildResampler(const AVFrame* frame, uint64_t layoutMask) {
  swr_free(&av->resampler);
  const int channels = frame->ch_layout.nb_channels;
  AVChannelLayout in{};
  AVChannelLayout out{};
  LayoutFrom(&in, layoutMask, channels);
  LayoutFrom(&out, av->targetLayout, av->targetChannels);
  SwrContext* s = nullptr;
  if (out.nb_channels > 0) {
    // The resampler mixes known layouts itself; any other count gets ours.
    const bool known = in.order == AV_CHANNEL_ORDER_NATIVE && out.order == AV_CHANNEL_ORDER_NATIVE;
    s = MakeResampler(frame, in, out, !known);
    if (s == nullptr && known) s = MakeResampler(frame, in, out, true);
  }
  // Built or not, the description is this frame's: a failure is tried again
  // only when the description changes (or after a seek), not at every frame.
  av->sourceLayout = layoutMask;
  av->sourceChannels = channels;
  av->sourceRate = frame->sample_rate;
  av->sourceFormat = frame->format;
  av->resampler = s;
  av->resamplerFailed = s == nullptr;
  if (s != nullptr) {
    // What the resampler writes is what the blocks must describe.
    av->targetChannels = out.nb_channels;
  } else {
    LogMessage(0, u"Demuxer: no resampler for %d channels at %d Hz, audio dropped", channels,
               frame->sample_rate);
  }
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  return s != nullptr;
}

void Demuxer::HandleAudioFrame(AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  const int rate = frame->sample_rate;
  if (channels <= 0 || channels > kMaxChannels || rate < kMinSampleRate || rate > kMaxSampleRate ||
      frame->nb_samples <= 0) {
    return;
  }
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  int decodedBytes = av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, format, 1);
  if (decodedBytes < 0) return;

  uint64_t layout = ChannelMaskOf(frame->ch_layout);
  if (format != av->sourceFormat || layout != av->sourceLayout || rate != av->sourceRate ||
      channels != av->sourceChannels) {
    if (!BuildResampler(frame, layout)) return;
  } else if (av->resamplerFailed) {
    return;  // the same description that failed: never passed on raw
  }

  const uint8_t* block;
  int size;
  int blockRate;
  int blockChannels;
  if (av->resampler != nullptr) {
    const int bytesPerSample =
        av_get_bytes_per_sample(static_cast<AVSampleFormat>(av->targetFormat));
    const int capacity = kAudioBufferBytes / av->targetChannels / bytesPerSample;
    int64_t wanted = av_rescale_rnd(frame->nb_samples, av->targetRate, av->sourceRate, AV_ROUND_UP);
    if (wanted > capacity) wanted = capacity;
    uint8_t* out[1] = {av->audioBuffer};
    int got = swr_convert(av->resampler, out, static_cast<int>(wanted),
                          const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    if (got < 0) return;
    // A full buffer means the resampler kept more back than fits: let it go.
    // A reset that fails leaves no resampler; the next frame builds one anew.
    if (got == capacity && swr_init(av->resampler) < 0) {
      swr_free(&av->resampler);
      av->sourceFormat = AV_SAMPLE_FMT_NONE;
    }
    block = av->audioBuffer;
    size = got * av->targetChannels * bytesPerSample;
    blockRate = av->targetRate;
    blockChannels = av->targetChannels;
  } else {
    block = frame->data[0];
    size = decodedBytes;
    blockRate = rate;
    blockChannels = channels;
  }

  double start = av->audioClock;
  if (exactFrom >= 0 && blockRate > 0 && blockChannels > 0) {
    // An exact seek's sound starts at the target's sample: what lies before
    // it went through the decoder and the resampler, and is dropped here.
    const double end = start + static_cast<double>(frame->nb_samples) / rate;
    if (end <= exactFrom) {
      av->audioClock = end;
      return;
    }
    const int frameBytes = blockChannels * 2;
    const int64_t skip = static_cast<int64_t>((exactFrom - start) * blockRate + 0.5);
    if (skip > 0) {
      const int cut = static_cast<int>(std::min<int64_t>(skip * frameBytes, size));
      block += cut;
      size -= cut;
      start = exactFrom;
    }
    exactFrom = -1.0;
    // Less than a unit alone in the queue would be thrown away by a pull
    // that comes before the next block: it goes out with the next one.
    if (size < (blockRate / 50) * frameBytes) {
      leadIn.assign(block, block + size);
      leadInStart = start;
      av->audioClock = end;
      return;
    }
  } else if (!leadIn.empty()) {
    leadIn.insert(leadIn.end(), block, block + size);
    block = leadIn.data();
    size = static_cast<int>(leadIn.size());
    start = leadInStart;
  }
  if (soundAwaitsPicture && size > 0) {
    if (!heldSoundSince) heldSoundSince = std::chrono::steady_clock::now();
    heldSound.push_back(
        {std::vector<uint8_t>(block, block + size), blockRate, blockChannels, start});
    heldSoundSeconds += static_cast<double>(size) / (blockRate * blockChannels * 2);
    leadIn.clear();
    av->audioClock += static_cast<double>(frame->nb_samples) / rate;
    if (heldSoundSeconds > kHeldSoundSeconds) {
      ReleaseHeldSound(std::nullopt);
    } else {
      ReleaseHeldSoundWhenDue();
    }
    return;
  }
  DemuxerInterface* l = listener.load();
  const bool handedOn = l != nullptr && !av->seekPending;
  if (handedOn && replacingSound) {
    // A new track's sound takes over from the next sample the host hears.
    if (l->ReplaceQueuedAudio(block, size, blockRate, blockChannels, start)) {
      replacingSound = false;
      AnswerSwitch();
    }
  } else if (handedOn) {
    l->OnAudioFrame(block, size, blockRate, blockChannels, start);
  }
  leadIn.clear();
  av->audioClock += static_cast<double>(frame->nb_samples) / rate;
  if (handedOn) {
    if (!soundDecodedEnd) soundPassStart = start;
    soundDecodedEnd = av->audioClock;
  }
}

void Demuxer::AwaitFirstPicture(bool byteSeek) {
  heldSound.clear();
  heldSoundSeconds = 0.0;
  heldSoundSince.reset();
  heldSoundTrimmed = byteSeek;
  soundAwaitsPicture = false;
  if (av->audioDriven || av->videoCodec == nullptr || av->audioCodec == nullptr) return;
  // Slice threads work on one picture at a time: no delay to wait for.
  const bool frameThreads =
      av->videoCodec->thread_count > 1 && (av->videoCodec->active_thread_type & FF_THREAD_FRAME);
  soundAwaitsPicture = byteSeek || frameThreads;
}

void Demuxer::ReleaseHeldSoundWhenDue() {
  if (!soundAwaitsPicture || heldSoundTrimmed || !heldSoundSince) return;
  if (std::chrono::steady_clock::now() - *heldSoundSince >= kFirstPictureWait) {
    ReleaseHeldSound(std::nullopt);
  }
}

void Demuxer::ReleaseHeldSound(std::optional<double> from) {
  soundAwaitsPicture = false;
  heldSoundSince.reset();
  DemuxerInterface* l = listener.load();
  for (HeldSound& h : heldSound) {
    const uint8_t* data = h.data.data();
    int size = static_cast<int>(h.data.size());
    double pts = h.pts;
    const int frameBytes = h.channels * 2;
    if (from && frameBytes > 0 && h.rate > 0) {
      const double end = pts + static_cast<double>(size) / (h.rate * frameBytes);
      if (end <= *from) continue;
      const int64_t skip = static_cast<int64_t>((*from - pts) * h.rate + 0.5);
      if (skip > 0) {
        const int cut = static_cast<int>(std::min<int64_t>(skip * frameBytes, size));
        data += cut;
        size -= cut;
        pts = *from;
      }
    }
    if (l == nullptr || av->seekPending || size <= 0) continue;
    l->OnAudioFrame(data, size, h.rate, h.channels, pts);
    if (!soundDecodedEnd) soundPassStart = pts;
    soundDecodedEnd = pts + static_cast<double>(size) / (h.rate * frameBytes);
  }
  heldSound.clear();
  heldSoundSeconds = 0.0;
}

}  // namespace zorvex
