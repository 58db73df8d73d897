/*
 * Wraps libavcodec's AAC encoder so that interleaved 16-bit-range floats go in and raw access
 * units come out. Open must succeed before anything is coded, since it creates the context, frame
 * and packet that the later calls reuse. Encode passes one frame through Send and collects at most
 * one packet through Receive. At the end of the stream, Drain switches the encoder to draining and
 * hands out the remaining packets one per call, after which Encode refuses further input.
 */
#include "mab_audio_coder/encoder/internal/lavc_aac.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace aenc {

// The libav free functions accept null members, so this also cleans up after an Open that failed
// halfway.
LavcAac::~LavcAac() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&context_);
}

bool LavcAac::Open(const AacCoreSettings& settings) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (codec == nullptr) return false;
  context_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) return false;
  context_->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context_->sample_rate = static_cast<int>(settings.samplingRate);
  context_->bit_rate = settings.bitRate;
  context_->thread_count = 1;
  av_channel_layout_default(&context_->ch_layout, static_cast<int>(settings.channels));
  if (settings.bandwidth > 0) context_->cutoff = static_cast<int>(settings.bandwidth);
  // These options are private to the AAC encoder, hence priv_data, and must be set before
  // avcodec_open2 reads them.
  av_opt_set_int(context_->priv_data, "aac_ms", settings.midSide ? 1 : 0, 0);
  av_opt_set_int(context_->priv_data, "aac_is", settings.intensityStereo ? 1 : 0, 0);
  // Send fills exactly kFrameLength samples per channel, so an encoder with another frame size is
  // refused.
  if (avcodec_open2(context_, codec, nullptr) < 0 || context_->frame_size != kFrameLength) {
    return false;
  }
  frame_->format = AV_SAMPLE_FMT_FLTP;
  frame_->nb_samples = kFrameLength;
  frame_->sample_rate = context_->sample_rate;
  return av_channel_layout_copy(&frame_->ch_layout, &context_->ch_layout) >= 0 &&
         av_frame_get_buffer(frame_, 0) >= 0;
}

uint32_t LavcAac::Priming() const {
  return context_ != nullptr && context_->initial_padding > 0
             ? static_cast<uint32_t>(context_->initial_padding)
             : 0;
}

bool LavcAac::Send(const float* samples) {
  // The encoder may still hold a reference to the last frame's buffer; this gives the frame a
  // buffer of its own before it is overwritten.
  if (av_frame_make_writable(frame_) < 0) return false;
  const int channels = context_->ch_layout.nb_channels;
  for (int c = 0; c < channels; ++c) {
    float* plane = reinterpret_cast<float*>(frame_->data[c]);
    // Splits the channels into planes and scales to the float range of -1 to 1: 16384 becomes 0.5.
    // In stereo, sample 3 of channel 1 is read from index 7.
    for (int i = 0; i < kFrameLength; ++i) plane[i] = samples[i * channels + c] * (1.f / 32768.f);
  }
  // A fresh frame has no timestamp, so the count starts at 0 and goes on with 1024, 2048 and so
  // on, in samples.
  frame_->pts = frame_->pts == AV_NOPTS_VALUE ? 0 : frame_->pts + kFrameLength;
  return avcodec_send_frame(context_, frame_) >= 0;
}

int LavcAac::Encode(const float* samples, uint8_t* output, size_t capacity) {
  if (draining_ || !Send(samples)) return -1;
  return Receive(output, capacity);
}

int LavcAac::Drain(uint8_t* output, size_t capacity) {
  if (!draining_) {
    // A null frame tells the encoder that the input has ended; draining_ keeps it from being sent
    // again on later calls.
    if (avcodec_send_frame(context_, nullptr) < 0) return -1;
    draining_ = true;
  }
  return Receive(output, capacity);
}

int LavcAac::Receive(uint8_t* output, size_t capacity) {
  const int result = avcodec_receive_packet(context_, packet_);
  // Needing more input and being fully drained are both normal, and both are reported as 0 bytes.
  if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return 0;
  if (result < 0) return -1;
  const int size = packet_->size;
  const bool fits = static_cast<size_t>(size) <= capacity;
  if (fits) std::memcpy(output, packet_->data, static_cast<size_t>(size));
  // The packet is released even when it did not fit, so a unit above capacity is lost and cannot
  // be fetched again.
  av_packet_unref(packet_);
  return fits ? size : -1;
}

}  // namespace aenc
