#include "channel_order.h"

#include <algorithm>

namespace kr4ac3enc {
namespace {

enum Speaker { kLeft, kRight, kCentre, kLfe, kBackLeft, kBackRight, kBackCentre, kFirst, kSecond };

// Speakers of each mode in bit-stream order.
constexpr Speaker kModes[8][5] = {
    {kFirst, kSecond},
    {kCentre},
    {kLeft, kRight},
    {kLeft, kCentre, kRight},
    {kLeft, kRight, kBackCentre},
    {kLeft, kCentre, kRight, kBackCentre},
    {kLeft, kRight, kBackLeft, kBackRight},
    {kLeft, kCentre, kRight, kBackLeft, kBackRight},
};
constexpr int kModeChannels[8] = {2, 1, 2, 3, 3, 4, 4, 5};

}  // namespace

int WavChannelOrder(int acmod, bool lfe, int* wavIndex) {
  Speaker present[6];
  int count = kModeChannels[acmod];
  std::copy(kModes[acmod], kModes[acmod] + count, present);
  if (lfe) present[count++] = kLfe;
  // A WAV file stores its speakers in the order of the enumeration.
  for (int i = 0; i < count; ++i) {
    int position = 0;
    for (int j = 0; j < count; ++j)
      if (present[j] < present[i]) ++position;
    wavIndex[i] = position;
  }
  return count;
}

}  // namespace kr4ac3enc
