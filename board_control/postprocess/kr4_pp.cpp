// The post-processing library's entry points and its instance.
#include "board_control/postprocess/logo_filter.h"
#include "board_control/postprocess/post_processor.h"

namespace kr4pp {
namespace {

class LogoProcessor final : public PostProcessor {
 public:
  venc::FrameFilter* Handle() override { return &filter_; }
  void Reserved() override {}
  // The encoder reconfigures the filter with the size it delivers; this is the coded size.
  bool Configure(std::uint8_t, std::int32_t, std::int32_t width, std::int32_t height) override {
    return filter_.Reconfigure(8, width, height, false);
  }
  void Close() override {}
  ~LogoProcessor() = default;

 private:
  LogoFilter filter_;
};

}  // namespace
}  // namespace kr4pp

extern "C" __attribute__((visibility("default"))) int KLM_pp_ClassCreateInstance(
    kr4pp::PostProcessor** instance) {
  if (!instance) return 0;
  *instance = new kr4pp::LogoProcessor();
  return 1;
}

extern "C" __attribute__((visibility("default"))) int KLM_pp_ClassDeleteInstance(
    kr4pp::PostProcessor** instance) {
  if (!instance || !*instance) return 0;
  delete static_cast<kr4pp::LogoProcessor*>(*instance);
  *instance = nullptr;
  return 1;
}
