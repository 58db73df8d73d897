/*
 * Compares the transform's window and its forward path with values found independently: printed
 * table entries, the power condition and a direct cosine sum over 512 samples.
 */
#include "audio_codecs/ac3/ac3_transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace audio::ac3 {
namespace {

TEST(Ac3Transform, WindowIsTheStandardsKaiserBesselWindow) {
  const float* w = Transform::Window();
  // Entries of the printed table, to its five decimals.
  const struct {
    int index;
    double value;
  } printed[] = {{0, 0.00014},   {1, 0.00024},   {10, 0.00220},
                 {100, 0.44030}, {200, 0.99558}, {255, 1.00000}};
  // The tolerance is just over half a unit of the fifth decimal, the rounding of the printed
  // values.
  for (const auto& p : printed) EXPECT_NEAR(w[p.index], p.value, 0.000006) << p.index;
  // Princen-Bradley: the overlapping halves add up to power 1.
  for (int n = 0; n < 256; ++n) EXPECT_NEAR(w[n] * w[n] + w[255 - n] * w[255 - n], 1.0, 1e-5);
}

TEST(Ac3Transform, MatchesTheDirectFormula) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> sample(-1, 1);
  float input[512], output[256];
  for (float& s : input) s = sample(random);
  Transform::Forward(input, output);
  const float* w = Transform::Window();
  const double pi = 3.14159265358979323846;
  for (int k = 0; k < 256; ++k) {
    double sum = 0;
    for (int n = 0; n < 512; ++n) {
      // Only the rising half is stored; the falling half reads it backwards, so n = 256 uses
      // w[255] and n = 511 uses w[0].
      double win = n < 256 ? w[n] : w[511 - n];
      sum += input[n] * win *
             std::cos(2 * pi / 2048 * (2 * n + 1) * (2 * k + 1) + pi / 4 * (2 * k + 1));
    }
    EXPECT_NEAR(output[k], -2.0 / 512 * sum, 2e-5) << k;
  }
}

}  // namespace
}  // namespace audio::ac3
