// The audio path: decode, convert to the output format (signed 16-bit
// interleaved) only when the decoder delivers something else, keep the audio
// clock, hand each block to the instance.
#include "demux/demuxer.h"
#include "runtime/log.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/mathematics.h>
#include <libavutil/samplefmt.h>
}

namespace zorvex {

namespace {

// A mask of 0 (nothing left, or no standard layout) means the default for the count.
void LayoutFrom(AVChannelLayout* out, uint64_t mask, int channels) {
  if (mask == 0 || av_channel_layout_from_mask(out, mask) < 0) {
    av_channel_layout_default(out, channels);
  }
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
}

bool Demuxer::BuildResampler(const AVFrame* frame, uint64_t layoutMask) {
  swr_free(&av->resampler);
  const int channels = frame->ch_layout.nb_channels;
  AVChannelLayout in{};
  AVChannelLayout out{};
  LayoutFrom(&in, layoutMask, channels);
  LayoutFrom(&out, av->targetLayout, av->targetChannels);
  SwrContext* s = nullptr;
  int rc = swr_alloc_set_opts2(&s, &out, static_cast<AVSampleFormat>(av->targetFormat),
                               av->targetRate, &in, static_cast<AVSampleFormat>(frame->format),
                               frame->sample_rate, 0, nullptr);
  bool ok = rc >= 0 && s != nullptr && out.nb_channels > 0 && swr_init(s) >= 0;
  if (ok) {
    av->resampler = s;
    // What the resampler writes is what the blocks must describe.
    av->targetChannels = out.nb_channels;
    av->sourceLayout = layoutMask;
    av->sourceChannels = channels;
    av->sourceRate = frame->sample_rate;
    av->sourceFormat = frame->format;
  } else {
    swr_free(&s);
  }
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  return ok;
}

void Demuxer::HandleAudioFrame(AVFrame* frame) {
  const int channels = frame->ch_layout.nb_channels;
  const int rate = frame->sample_rate;
  if (channels <= 0 || rate <= 0 || frame->nb_samples <= 0) return;
  const AVSampleFormat format = static_cast<AVSampleFormat>(frame->format);
  int decodedBytes = av_samples_get_buffer_size(nullptr, channels, frame->nb_samples, format, 1);
  if (decodedBytes < 0) return;

  uint64_t layout = ChannelMaskOf(frame->ch_layout);
  if (format != av->sourceFormat || layout != av->sourceLayout || rate != av->sourceRate ||
      channels != av->sourceChannels) {
    // Skipped on failure; the next frame tries again.
    if (!BuildResampler(frame, layout)) return;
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
    if (got == capacity) swr_init(av->resampler);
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

  DemuxerInterface* l = listener.load();
  if (l != nullptr && !av->seekPending) {
    l->OnAudioFrame(block, size, blockRate, blockChannels, av->audioClock);
  }
  av->audioClock += static_cast<double>(frame->nb_samples) / rate;
}

}  // namespace zorvex
