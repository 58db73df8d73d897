// The MPEG-4 Systems streams of a scene session: scene commands (BIFS), still pictures
// (JPEG) and the object-descriptor updates that describe every stream of the session.
// Each stamps its units in milliseconds of the session's media (since its thread started
// without a media clock).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "general/auth/au_records.h"
#include "mab/encoder/enc_systems_kit.h"
#include "mab/mab_sdk.h"
#include "mab/plumbing/mab_buffer_pool.h"
#include "mab/plumbing/mab_component.h"

// A decoder configuration that owns its decoder-specific bytes.
class ENC_OwnedConfig {
 public:
  ENC_OwnedConfig() = default;
  explicit ENC_OwnedConfig(const AU_DecoderConfig& config) { assign(config); }
  void assign(const AU_DecoderConfig& config);
  void setSpecificInfo(std::vector<uint8_t> bytes);
  const AU_DecoderConfig& get() const { return config_; }
  AU_DecoderConfig* mutableConfig() { return &config_; }

 private:
  AU_DecoderConfig config_{};
  std::vector<uint8_t> info_;
};

// The Systems components' common part: the engine's init call and a unit writer.
class ENC_SystemsComponent : public MAB_Component {
 public:
  using MAB_Component::MAB_Component;
  virtual int init(const MAB_InputFormats& input, const void* other,
                   AU_DecoderConfig** outDecoderConfig, MAB_BufferPool* pool) = 0;
  int close() override { return 0; }
  // Where the session's media has reached, in ms; without it the time since the thread began.
  void setMediaClock(std::function<int64_t()> clock) { mediaClock_ = std::move(clock); }

 protected:
  int64_t elapsedMs() const;
  // The media clock's time, else the thread's.
  int64_t nowMs() const { return mediaClock_ ? mediaClock_() : elapsedMs(); }
  // Notes the thread's start; false without an input connector.
  bool markStart();
  // Writes one unit stamped time; reported units go to the rate meter.
  int write(const uint8_t* data, uint32_t size, int64_t time, uint16_t flags, bool report = true);
  // Gives every queued buffer back to the pool unread.
  void drainConnector();

  MAB_BufferPool* pool_ = nullptr;
  ENC_OwnedConfig config_;

 private:
  uint64_t startMs_ = 0;
  std::function<int64_t()> mediaClock_;
};

class ENC_BifsComponent final : public ENC_SystemsComponent {
 public:
  ENC_BifsComponent() : ENC_SystemsComponent("Bifs") {}
  // Scene size in pixels; a value below 1 takes the video size.
  void setSceneSize(int32_t width, int32_t height) {
    sceneWidth_ = width;
    sceneHeight_ = height;
  }
  int init(const MAB_InputFormats& input, const void* other, AU_DecoderConfig** outDecoderConfig,
           MAB_BufferPool* pool) override;
  int run() override;

 private:
  void encode(MAB_MediaBuffer* buffer);
  void writeUnit(int64_t time, uint16_t flags);

  int32_t sceneWidth_ = -1, sceneHeight_ = -1;
  ENC_SceneEncoder encoder_;
  std::vector<uint8_t> unit_;  // the scene's latest unit, with its flags
  uint16_t flags_ = 0;
  int64_t lastTime_ = -1;  // of the unit written last
  int64_t nextRepeat_ = 0;
};

// Its settings: four words the component does not read, then the repeat interval.
struct ENC_ImageSettings {
  int32_t unused[4];
  float intervalSeconds;
};

class ENC_ImageComponent final : public ENC_SystemsComponent {
 public:
  explicit ENC_ImageComponent(const ENC_ImageSettings& settings)
      : ENC_SystemsComponent("Jpeg"), settings_(settings) {}
  // 1000 when the repeat interval is not above 0.
  int init(const MAB_InputFormats& input, const void* other, AU_DecoderConfig** outDecoderConfig,
           MAB_BufferPool* pool) override;
  int run() override;
  // The picture written when a session never received one: a black 1 x 1 JPEG.
  static const std::vector<uint8_t>& BlackDot();

 private:
  ENC_ImageSettings settings_;
};

class ENC_ODComponent final : public ENC_SystemsComponent {
 public:
  // Configurations are copied; a null video configuration means no video stream.
  ENC_ODComponent(const AU_DecoderConfig* video, int32_t audioCount,
                  const AU_DecoderConfig* const audio[4], int32_t imageCount,
                  const AU_DecoderConfig* const* images);
  int init(const MAB_InputFormats& input, const void* other, AU_DecoderConfig** outDecoderConfig,
           MAB_BufferPool* pool) override;
  int run() override;
  // The update this component writes each second.
  int encodeUpdate(std::vector<uint8_t>* out) const;

 private:
  struct Described {
    uint16_t objectId;
    uint16_t esId;
    int slPredefined;
    ENC_OwnedConfig config;
  };
  std::vector<Described> streams_;
};
