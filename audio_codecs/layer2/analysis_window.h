// The 512-tap window of the MPEG audio analysis filter bank.
#pragma once

namespace audio {

// Window value C[n] for n = 0..511, built once and shared by every encoder.
const float* AnalysisWindow();

}  // namespace audio
