// The 3GPP speech cores behind the AMR coders: opencore-amrnb and vo-amrwbenc. Both give a
// frame in the storage format of RFC 4867: the header byte (frame type x 8 + 4) and the
// coded bits, most significant first.
#pragma once

#include <cstdint>
#include <memory>

namespace aenc {

class AmrCore {
 public:
  static constexpr int kMaxFrameBytes = 64;

  virtual ~AmrCore() = default;
  // One frame of 160 (AMR-NB) or 320 (AMR-WB) samples in the mode; returns the frame's bytes.
  virtual int Encode(int mode, const int16_t* pcm, uint8_t* frame) = 0;
};

// Null when the library cannot set up an encoder.
std::unique_ptr<AmrCore> OpenAmrNbCore(bool dtx);
std::unique_ptr<AmrCore> OpenAmrWbCore(bool dtx);

}  // namespace aenc
