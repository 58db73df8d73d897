// Reading and comparing decoded raw pictures for kdec's tests; the loops over samples live
// here, built with optimisation, rather than in the test file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpeg_video_encoder/tests/stream_fixture_helpers.h"

namespace kdec::testing {

std::vector<uint8_t> ReadBytes(const std::string& path);
// Raw planar pictures (Y, Cb, Cr) of one size, one after another; a cut last one is left out.
std::vector<venc::fixture::Frame> ReadFrames(const std::string& path, int width, int height,
                                             bool chroma422);
// Over all samples of the pictures both hold; 99 when they are the same.
double Psnr(const std::vector<venc::fixture::Frame>& a, const std::vector<venc::fixture::Frame>& b);
// The lowest PSNR of any one picture.
double WeakestPsnr(const std::vector<venc::fixture::Frame>& a,
                   const std::vector<venc::fixture::Frame>& b);

}  // namespace kdec::testing
