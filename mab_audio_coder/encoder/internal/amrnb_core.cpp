// The AMR-NB core over opencore-amrnb.
#include <opencore-amrnb/interf_enc.h>

#include "mab_audio_coder/encoder/internal/amr_core.h"

namespace aenc {

namespace {

// Owns one opencore-amrnb encoder state, so its speech history carries on from frame to frame
// until the destructor releases it.
class AmrNbCore : public AmrCore {
 public:
  explicit AmrNbCore(void* state) : state_(state) {}
  ~AmrNbCore() override { Encoder_Interface_exit(state_); }

  int Encode(int mode, const int16_t* pcm, uint8_t* frame) override {
    // DTX was fixed when the state was created; the mode may change with each frame, but the cast
    // does not check its range.
    return Encoder_Interface_Encode(state_, static_cast<Mode>(mode), pcm, frame, 0);
  }

 private:
  void* state_;
};

}  // namespace

std::unique_ptr<AmrCore> OpenAmrNbCore(bool dtx) {
  void* state = Encoder_Interface_init(dtx ? 1 : 0);
  if (state == nullptr) return nullptr;
  return std::make_unique<AmrNbCore>(state);
}

}  // namespace aenc
