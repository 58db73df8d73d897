// Texts of the engine's result codes, and the mapping of its general codes to the codes
// its entry points return.
#pragma once

#include <cstdint>

// The codes the entry points return; the engine's own codes of 1000 and up map onto the first
// sixteen. 48 and 49 have no text of their own.
enum : int32_t {
  MAB_ERR_INTERNAL = 1,
  MAB_ERR_MEMORY = 2,
  MAB_ERR_FILE_IO = 6,
  MAB_ERR_BAD_PARAMETER = 15,
  MAB_ERR_INVALID_POINTER = 18,
  MAB_ERR_AUDIO_CONFIG = 19,
  MAB_ERR_VIDEO_CONFIG = 20,
  MAB_ERR_ALREADY_STARTED = 21,
  MAB_ERR_ALREADY_STOPPED = 22,
  MAB_ERR_NOT_AVAILABLE = 25,
  MAB_ERR_ANNOUNCE_FILE = 26,
  MAB_ERR_MP4_FILE = 27,
  MAB_ERR_VIDEO_BITRATE = 28,
  MAB_ERR_RATE_CONTROL = 41,
  MAB_ERR_VIDEO_DEVICE_CONFIG = 45,
  MAB_ERR_PIXEL_FORMAT = 48,
  MAB_ERR_RING_FULL = 49,
  MAB_ERR_ABOVE_INITIAL_BITRATE = 50,
  MAB_ERR_FRAME_RATE = 54,
  MAB_ERR_KEY_FRAME_PERIOD = 55,
  MAB_ERR_B_FRAME_PERIOD = 56,
  MAB_ERR_VIDEO_SIZE = 57,
  MAB_ERR_TTL = 58,
  MAB_ERR_PORT = 59,
  MAB_ERR_AUDIO_BITRATE = 60,
  MAB_ERR_CHANNEL_MODE = 61,
  MAB_ERR_PACKET_SIZE = 63,
  MAB_ERR_VOLUME = 64,
  MAB_ERR_SAMPLE_RATE = 67,
  MAB_ERR_BUFFER_SIZE = 68,
  MAB_ERR_DIGITAL_INPUTS = 69,
  MAB_ERR_HOST_NOT_FOUND = 71,
  MAB_ERR_BROADCAST_ADDRESS = 72,
  MAB_ERR_TOTAL_BITRATE = 73,
  MAB_ERR_ZERO_TOTAL_BITRATE = 74,
  MAB_ERR_NO_CAPTURE_CARD = 75,
};

// The entry points' text for their codes, the engine-wide text for any other value.
const char* MAB_getErrorMessage(int32_t code);
// 1000 + k becomes 1 + k for k = 0..15; every other value is returned unchanged.
int32_t MAB_mapInternalError(int32_t code);
