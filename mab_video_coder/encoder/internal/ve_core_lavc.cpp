// The coding core over libavcodec's "mpeg4" encoder. The engine writes the visual object
// sequence and visual object headers itself, so the library runs with a global header and
// only its object layer header is kept, without the user data that names the library.
#include <algorithm>
#include <cstring>
#include <map>

#include "mab_video_coder/encoder/internal/ve_core.h"
#include "mab_video_coder/encoder/lavc_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
}

namespace {

// Key frames come from the engine's own period; the library's longest one (it lowers any
// longer period to this) is the only one it keeps.
constexpr int kNoGop = 600;

uint16_t* copyMatrix(const uint8_t* matrix) {
  if (!matrix) return nullptr;
  auto* copy = static_cast<uint16_t*>(av_malloc(64 * sizeof(uint16_t)));
  if (!copy) return nullptr;
  for (int i = 0; i < 64; ++i) copy[i] = matrix[i];
  return copy;
}

int vopType(int pictType) {
  if (pictType == AV_PICTURE_TYPE_B) return 2;
  return pictType == AV_PICTURE_TYPE_P ? 1 : 0;
}

// The offset of the first start code from low to high (00 00 01 low..high) at or after from,
// else size.
int findStartCode(const uint8_t* data, int size, int from, uint8_t low, uint8_t high) {
  for (int i = from; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && data[i + 3] >= low &&
        data[i + 3] <= high) {
      return i;
    }
  }
  return size;
}

// From the video object start code (00 00 01 00-1F), else the layer's (00 00 01 20-2F), up
// to the user data (00 00 01 B2) that may follow the layer.
std::vector<uint8_t> layerFromExtradata(const uint8_t* data, int size) {
  int start = findStartCode(data, size, 0, 0x00, 0x1F);
  if (start == size) start = findStartCode(data, size, 0, 0x20, 0x2F);
  if (start == size) return {};
  const int end = findStartCode(data, size, start, 0xB2, 0xB2);
  return std::vector<uint8_t>(data + start, data + end);
}

// is_object_layer_identifier and visual_object_layer_verid follow the 8-bit type after the
// layer start code and random_accessible_vol.
bool layerVeridAboveOne(const std::vector<uint8_t>& header) {
  for (size_t i = 0; i + 6 < header.size(); ++i) {
    if (header[i] == 0 && header[i + 1] == 0 && header[i + 2] == 1 &&
        (header[i + 3] & 0xF0) == 0x20) {
      const uint32_t bits = (header[i + 4] << 16) | (header[i + 5] << 8) | header[i + 6];
      const bool identifier = (bits >> 14) & 1;
      const int verid = (bits >> 10) & 0xF;
      return identifier && verid > 1;
    }
  }
  return false;
}

class LavcCore final : public VE_Core {
 public:
  ~LavcCore() override {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    if (context_) av_freep(&context_->stats_in);  // the caller's to free
    avcodec_free_context(&context_);
  }

  int open(const VE_CoreSettings& settings) override {
    if (settings.gmc || settings.rvlc) return VE_CORE_NOT_IMPLEMENTED;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) return VE_CORE_OPEN_FAILED;
    lavc_log::RouteToEngineLog();
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) return VE_CORE_OPEN_FAILED;
    settings_ = settings;
    configure(settings);
    if (avcodec_open2(context_, codec, nullptr) < 0) return VE_CORE_OPEN_FAILED;
    layer_ = layerFromExtradata(context_->extradata, context_->extradata_size);
    return layer_.empty() ? VE_CORE_OPEN_FAILED : VE_CORE_OK;
  }

  int encode(const uint8_t* picture, int64_t time, bool key,
             std::vector<VE_CoreFrame>& out) override {
    if (!context_) return VE_CORE_FAILED;
    const int sent = picture ? sendPicture(picture, time, key) : sendEnd();
    if (sent < 0 && sent != AVERROR_EOF) return VE_CORE_FAILED;
    return receive(out);
  }

  const std::vector<uint8_t>& objectLayerHeader() const override { return layer_; }
  bool laterVersion() const override { return layerVeridAboveOne(layer_); }
  const std::string& passLog() const override { return passLog_; }

 private:
  void configure(const VE_CoreSettings& s) {
    AVCodecContext* c = context_;
    c->width = s.width;
    c->height = s.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // The rate control takes a picture's time stamp in time-base units as its count of
    // pictures, so the library counts in frame periods and the adapter keeps the true times.
    av_reduce(&c->time_base.num, &c->time_base.den, s.frameIncrement, s.timeResolution, 65535);
    c->framerate = av_inv_q(c->time_base);
    c->gop_size = kNoGop;
    c->max_b_frames = s.bFrames;
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->thread_count = s.threads;
    c->thread_type = FF_THREAD_SLICE;
    c->me_range = s.searchRange;
    c->sample_aspect_ratio = AVRational{s.parWidth, s.parHeight};
    configureRate(s);
    configureTools(s);
  }

  void configureRate(const VE_CoreSettings& s) {
    AVCodecContext* c = context_;
    c->qmin = s.minQ;
    c->qmax = s.maxQ;
    if (s.pass == 1) c->flags |= AV_CODEC_FLAG_PASS1;
    if (s.pass == 2) {
      c->flags |= AV_CODEC_FLAG_PASS2;
      c->stats_in = av_strdup(s.passLog.c_str());
    }
    if (s.rateMode == VE_RateMode::ConstantQuantiser) {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = FF_QP2LAMBDA * s.quantiser;
      return;
    }
    setRates(s);
  }

  // The rates, buffer and tolerance of the rate-controlled modes.
  void setRates(const VE_CoreSettings& s) {
    AVCodecContext* c = context_;
    c->bit_rate = s.bitrate;
    // The buffer fills at the peak rate, for a constant rate at the mean. The library takes a
    // peak equal to the mean for an impossible constraint unless it stuffs up to the mean as
    // well, and decoders misread its stuffing in B-VOPs: one bit a second above the mean keeps
    // the buffer without either.
    c->rc_max_rate = std::max<int64_t>(s.maxBitrate, s.bitrate + 1LL);
    // The library refuses a buffer that one frame period at the peak rate would overflow.
    const int64_t periodBits =
        av_rescale_rnd(c->rc_max_rate, c->time_base.num, c->time_base.den, AV_ROUND_UP);
    c->rc_buffer_size = static_cast<int>(std::max<int64_t>(s.vbvBytes * 8LL, periodBits));
    c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
    // A second's worth of deviation from the mean: looser, the buffer alone reins the rate in
    // and the quantiser swings; tighter, it follows every picture's size.
    c->bit_rate_tolerance = s.bitrate;
  }

  void configureTools(const VE_CoreSettings& s) {
    AVCodecContext* c = context_;
    if (s.quarterPel) c->flags |= AV_CODEC_FLAG_QPEL;
    if (s.interlaced) {
      c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
      c->field_order = s.topFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
    }
    if (s.measurePsnr) c->flags |= AV_CODEC_FLAG_PSNR;
    if (s.mpegQuantiser) {
      c->intra_matrix = copyMatrix(s.intraMatrix);
      c->inter_matrix = copyMatrix(s.interMatrix);
    }
    void* priv = c->priv_data;
    av_opt_set_int(priv, "mpeg_quant", s.mpegQuantiser, 0);
    av_opt_set_int(priv, "alternate_scan", s.alternateScan, 0);
    av_opt_set_int(priv, "data_partitioning", s.dataPartition, 0);
    av_opt_set_int(priv, "ps", s.packetBytes, 0);
    av_opt_set_int(priv, "motion_est", s.motionEstimation, 0);
  }

  int sendPicture(const uint8_t* picture, int64_t time, bool key) {
    av_frame_unref(frame_);
    frame_->format = AV_PIX_FMT_YUV420P;
    frame_->width = settings_.width;
    frame_->height = settings_.height;
    // With the stride of its own pictures (the width and 16-pixel edges, in steps of 128
    // bytes) the library codes from this buffer instead of copying the picture once more.
    frame_->linesize[0] = FFALIGN(settings_.width + 32, 128);
    frame_->linesize[1] = frame_->linesize[2] = frame_->linesize[0] / 2;
    if (av_frame_get_buffer(frame_, 0) < 0) return AVERROR(ENOMEM);
    copyPicture(picture);
    frame_->pts = periodOf(time);
    frame_->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame_->interlaced_frame = settings_.interlaced;
    frame_->top_field_first = settings_.topFieldFirst;
    if (settings_.rateMode == VE_RateMode::ConstantQuantiser) {
      frame_->quality = FF_QP2LAMBDA * settings_.quantiser;
    }
    return avcodec_send_frame(context_, frame_);
  }

  void copyPicture(const uint8_t* picture) {
    const int width = settings_.width;
    const int height = settings_.height;
    av_image_copy_plane(frame_->data[0], frame_->linesize[0], picture, width, width, height);
    picture += width * height;
    for (int plane = 1; plane <= 2; ++plane) {
      av_image_copy_plane(frame_->data[plane], frame_->linesize[plane], picture, width / 2,
                          width / 2, height / 2);
      picture += width / 2 * (height / 2);
    }
  }

  // Frame periods since the first picture, to the nearest, and one on from the last when the
  // stamps come faster than the frame rate.
  int64_t periodOf(int64_t time) {
    if (lastPeriod_ < 0) origin_ = time;
    const int64_t increment = settings_.frameIncrement;
    const int64_t period = std::max((time - origin_ + increment / 2) / increment, lastPeriod_ + 1);
    lastPeriod_ = period;
    times_[period] = time;
    return period;
  }

  int64_t timeOf(int64_t period) {
    const auto found = times_.find(period);
    if (found == times_.end()) return origin_ + period * settings_.frameIncrement;
    const int64_t time = found->second;
    times_.erase(found);
    return time;
  }

  int sendEnd() {
    if (ended_) return AVERROR_EOF;
    ended_ = true;
    return avcodec_send_frame(context_, nullptr);
  }

  int receive(std::vector<VE_CoreFrame>& out) {
    for (;;) {
      const int got = avcodec_receive_packet(context_, packet_);
      if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return VE_CORE_OK;
      if (got < 0) return VE_CORE_FAILED;
      out.push_back(toFrame());
      av_packet_unref(packet_);
      if (settings_.pass == 1 && context_->stats_out) passLog_ += context_->stats_out;
    }
  }

  VE_CoreFrame toFrame() {
    VE_CoreFrame frame;
    frame.time = timeOf(packet_->pts);
    frame.key = packet_->flags & AV_PKT_FLAG_KEY;
    frame.bytes.assign(packet_->data, packet_->data + packet_->size);
    size_t size = 0;
    const uint8_t* stats = av_packet_get_side_data(packet_, AV_PKT_DATA_QUALITY_STATS, &size);
    if (stats && size >= 6) {
      frame.quantiser = (static_cast<int>(AV_RL32(stats)) + FF_QP2LAMBDA / 2) / FF_QP2LAMBDA;
      frame.type = vopType(stats[4]);
      const int errors = stats[5];
      for (int i = 0; i < errors && i < 4 && 8 + 8 * (i + 1) <= static_cast<int>(size); ++i) {
        frame.sse[i] = static_cast<double>(AV_RL64(stats + 8 + 8 * i));
      }
    }
    return frame;
  }

  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  VE_CoreSettings settings_;
  std::vector<uint8_t> layer_;
  std::string passLog_;
  std::map<int64_t, int64_t> times_;  // the true time of each frame period in the library
  int64_t origin_ = 0;
  int64_t lastPeriod_ = -1;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<VE_Core> VE_createCore() { return std::make_unique<LavcCore>(); }
