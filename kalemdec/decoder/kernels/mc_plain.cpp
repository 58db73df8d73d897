// The plain motion-compensation kernels: the model of each level's arithmetic.
#include "kalemdec/decoder/kernels/mc_forms.h"

namespace kalem {
namespace {

template <int kLevel>
struct Rounding {
  // Level 1 drops the half and the other levels round it up: Two(1, 2) is 1 at level 1 but 2 at
  // levels 0 and 2.
  static int Two(int a, int b) { return kLevel == 1 ? (a + b) >> 1 : (a + b + 1) >> 1; }
  static int Four(int a, int b, int c, int d) {
    if (kLevel == 1) return (a + b + c + d) >> 2;
    // Rounding twice can exceed rounding once: samples 0, 1, 0, 0 give pairs 1 and 0, then 1,
    // while the single sum gives (1 + 2) >> 2 = 0.
    if (kLevel == 2) return Two(Two(a, b), Two(c, d));
    return (a + b + c + d + 2) >> 2;
  }
};

template <int kLevel>
struct Plain {
  template <int kHalf, bool kAvg>
  struct Form {
    static int Sample(const uint8_t* s, int below) {
      using R = Rounding<kLevel>;
      switch (kHalf) {
        case 1:
          return R::Two(s[0], s[below]);
        case 2:
          return R::Two(s[0], s[1]);
        case 3:
          return R::Four(s[0], s[1], s[below], s[below + 1]);
        default:
          return s[0];
      }
    }
    // Vertical halves read one line below the last row and horizontal halves a ninth column, so
    // the source must extend that far.
    static void Run(const uint8_t* srcA, const uint8_t* srcB, int srcStep, uint8_t* dstA,
                    uint8_t* dstB, int dstStep, int rows) {
      for (int row = 0; row < rows; ++row) {
        for (int x = 0; x < 8; ++x) {
          for (int block = 0; block < 2; ++block) {
            const uint8_t* s = (block == 0 ? srcA : srcB) + row * srcStep + x;
            uint8_t& out = (block == 0 ? dstA : dstB)[row * dstStep + x];
            const int v = Sample(s, srcStep);
            // With kAvg the destination is an input too: an earlier prediction must already be
            // there.
            out = static_cast<uint8_t>(kAvg ? Rounding<kLevel>::Two(v, out) : v);
          }
        }
      }
    }
  };
};

}  // namespace

const McKernels kMcPlain[kMaxDecoderLevel + 1] = {
    MakeMcTable<Plain<0>::Form>(), MakeMcTable<Plain<1>::Form>(), MakeMcTable<Plain<2>::Form>()};

}  // namespace kalem
