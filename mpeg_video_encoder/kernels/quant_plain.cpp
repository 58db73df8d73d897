// Plain quantisers of the three levels.
#include <algorithm>
#include <cstdlib>

#include "mpeg_video_encoder/kernels/quant_forms.h"
#include "mpeg_video_encoder/kernels/transform_kernels.h"

namespace venc {
namespace {

// Levels 1 and 2: signed products, high 16 bits.
inline int High(int c, int m) { return (c * m) >> 16; }
inline int16_t IntraLevel(int c, int m) { return static_cast<int16_t>((High(c, m) + 1) >> 1); }
inline int16_t NonIntraLevel(int c, int m) {
  return static_cast<int16_t>(High(c, m) + (c * m < 0 ? 1 : 0));
}

// Appends the non-zero levels of lv[from..63] to the list; zeros extend the run.
void AppendRunLevels(const int16_t lv[64], int from, int32_t* list) {
  int count = list[0];
  int run = 0;
  for (int i = from; i < 64; ++i) {
    if (lv[i] == 0) {
      ++run;
      continue;
    }
    list[1 + 2 * count] = run;
    list[2 + 2 * count] = lv[i];
    ++count;
    run = 0;
  }
  list[0] = count;
}

// Level 3: the rounding applied to the magnitude, limited, then the sign of the coefficient.
template <bool Intra>
inline int16_t MagnitudeLevel(int c, int m, int limit) {
  const int high = (std::abs(c) * m) >> 16;
  const int q = std::min(Intra ? (high + 1) >> 1 : high, limit);
  return static_cast<int16_t>(c < 0 ? -q : q);
}

struct Forms {
  template <bool Intra, int Level>
  static void QuantiseFrom(const int16_t* coef, const int16_t* mult, int32_t* list, int flag,
                           const int16_t* scan) {
    const int limit = QuantLimit(flag);
    int16_t lv[64];
    for (int i = 0; i < 64; ++i) {
      const int at = scan ? scan[i] : i;
      const int c = coef[at], m = mult[at];
      if (Level == 3) {
        lv[i] = MagnitudeLevel<Intra>(c, m, limit);
      } else {
        const int16_t v = Intra ? IntraLevel(c, m) : NonIntraLevel(c, m);
        lv[i] = (Intra && i == 0) ? v : static_cast<int16_t>(ClampSymmetric(v, limit));
      }
    }
    list[0] = 0;
    if (Intra) {
      list[0] = 1, list[1] = 0, list[2] = lv[0];
    }
    AppendRunLevels(lv, Intra ? 1 : 0, list);
  }
};

}  // namespace

void FillQuantisersPlain(QuantKernels* t, int level) { FillQuantisers<Forms>(t, level); }

}  // namespace venc
