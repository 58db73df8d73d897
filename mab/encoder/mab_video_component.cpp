/*
 * Provides a video component that codes nothing and the factory that picks components by codec
 * number. The plain component keeps the picture size and owns one decoder configuration, which
 * init creates empty, setDecoderConfig fills and close frees. The pointer handed out by init
 * therefore ends with close, with the next init or with the component.
 */
#include "mab/encoder/mab_video_component.h"

#include <cstring>

#include "general/os/os_error.h"
#include "mab/encoder/enc_audio_component.h"
#include "mab/encoder/enc_video_component.h"
#include "mab_video_coder/encoder/lavc_log.h"

MAB_PlainVideoComponent::~MAB_PlainVideoComponent() { close(); }

int MAB_PlainVideoComponent::close() {
  // The destructor and init call this too, so it has to bear repeated calls; the null test and the
  // reset below allow that.
  if (decoderConfig_) delete[] decoderConfig_->decoderSpecificInfo;
  delete decoderConfig_;
  decoderConfig_ = nullptr;
  return 0;
}

int MAB_PlainVideoComponent::init(const MAB_InputFormats& input, const MAB_EncodingParams&,
                                  const MAB_VideoEncodingParams&, const MAB_OutputParams&, int32_t,
                                  AU_DecoderConfig** outDecoderConfig, MAB_BufferPool*, int32_t) {
  width_ = input.width;
  height_ = input.height;
  close();
  decoderConfig_ = new AU_DecoderConfig{};
  if (outDecoderConfig) *outDecoderConfig = decoderConfig_;
  rateMeter().setup(90000, 500);
  return 0;
}

bool MAB_PlainVideoComponent::getPictureSize(int32_t* width, int32_t* height) {
  *width = width_;
  *height = height_;
  return true;
}

int MAB_PlainVideoComponent::updateBitrate(int32_t) { return OS_ERR_INTERNAL; }
int MAB_PlainVideoComponent::updateBitrateVBR(int32_t, int32_t) { return OS_ERR_INTERNAL; }

// Sets the output even though the call reports an error.
int MAB_PlainVideoComponent::getNetworkBitrate(int32_t* kbps) {
  *kbps = 0;
  return OS_ERR_INTERNAL;
}

int MAB_PlainVideoComponent::updateKeyFramePeriod(float) { return OS_ERR_INTERNAL; }

int MAB_PlainVideoComponent::setDecoderConfig(const uint8_t* data, uint32_t size,
                                              uint32_t timeScale, int32_t, int32_t,
                                              uint32_t bufferSize, uint32_t avgBitrate,
                                              uint32_t maxBitrate) {
  if (!decoderConfig_) decoderConfig_ = new AU_DecoderConfig{};
  // The old bytes go before the copy, so data must not point into them.
  delete[] decoderConfig_->decoderSpecificInfo;
  // A size of 0 still allocates one byte, while the recorded size stays 0.
  decoderConfig_->decoderSpecificInfo = new uint8_t[size ? size : 1];
  if (size) std::memcpy(decoderConfig_->decoderSpecificInfo, data, size);
  decoderConfig_->decoderSpecificInfoSize = size;
  decoderConfig_->timeScale = timeScale;
  decoderConfig_->bufferSizeDB = bufferSize;
  decoderConfig_->avgBitrate = avgBitrate;
  decoderConfig_->maxBitrate = maxBitrate;
  return 0;
}

MAB_VideoComponent* MAB_ComponentFactory::createVideoComponent(const MAB_EncodingParams& encoding) {
  switch (encoding.videoCodec) {
    case 0:
    case 1:
      return new ENC_VideoComponent_ASP;
    case 2:
      return new MAB_PlainVideoComponent;
    default:
      // buildVideo in the engine turns this null into OS_ERR_NOT_IMPLEMENTED.
      return nullptr;
  }
}

// The audio coders' library logs through the engine's debug log, as the video core's does.
MAB_AudioComponent* MAB_ComponentFactory::createAudioComponent(const MAB_EncodingParams&, int32_t) {
  lavc_log::RouteToEngineLog();
  return new ENC_AudioComponent;
}
