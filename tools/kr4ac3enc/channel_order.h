// Where each AC-3 channel of a mode sits in a WAV file's channel order
// (front left, front right, front centre, LFE, back left, back right, back centre).
#pragma once

namespace kr4ac3enc {

// Fills wavIndex[i] for the AC-3 channels in bit-stream order (the LFE last);
// returns the channel count.
int WavChannelOrder(int acmod, bool lfe, int* wavIndex);

}  // namespace kr4ac3enc
