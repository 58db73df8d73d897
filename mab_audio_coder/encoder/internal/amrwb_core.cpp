// The AMR-WB core over vo-amrwbenc.
#include <vo-amrwbenc/enc_if.h>

#include "mab_audio_coder/encoder/internal/amr_core.h"

namespace aenc {

namespace {

class AmrWbCore : public AmrCore {
 public:
  // E_IF_init takes no DTX setting, unlike the narrowband library, so the flag is kept here and
  // handed over with each frame.
  AmrWbCore(void* state, bool dtx) : state_(state), dtx_(dtx) {}
  ~AmrWbCore() override { E_IF_exit(state_); }

  int Encode(int mode, const int16_t* pcm, uint8_t* frame) override {
    return E_IF_encode(state_, mode, pcm, frame, dtx_ ? 1 : 0);
  }

 private:
  void* state_;
  bool dtx_;
};

}  // namespace

std::unique_ptr<AmrCore> OpenAmrWbCore(bool dtx) {
  void* state = E_IF_init();
  // No wrapper owns anything yet, so there is nothing to release on this path.
  if (state == nullptr) return nullptr;
  return std::make_unique<AmrWbCore>(state, dtx);
}

}  // namespace aenc
