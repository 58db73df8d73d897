// BAR0 offsets and bits of the KR4 board's registers, shared by the board
// model, the driver and its clients.
#pragma once

#include <cstdint>

namespace kr4reg {

constexpr uint32_t kBar0Length = 0x30000;  // three 64 KB register windows
constexpr uint32_t kWindowLength = 0x10000;

constexpr uint32_t kVideoDmaA = 0x00000;
constexpr uint32_t kVideoDmaB = 0x00004;
constexpr uint32_t kAudioCaptureDma0 = 0x00008;  // + 4 x channel
constexpr uint32_t kAudioOutputDma0 = 0x00018;   // + 4 x channel
constexpr uint32_t kOsdDma = 0x00040;  // kr4t9: bus address of the on-screen-display memory
constexpr uint32_t kInterruptStatus = 0x00080;
constexpr uint32_t kAudioControl = 0x11000;
constexpr uint32_t kAudioEnables = 0x11008;
constexpr uint32_t kVideoControl = 0x12000;
constexpr uint32_t kVideoSize = 0x12004;
constexpr uint32_t kVideoStatusA = 0x12018;
constexpr uint32_t kVideoStatusB = 0x1204C;
constexpr uint32_t kVideoStatusC = 0x12050;
constexpr uint32_t kOutputFormat = 0x12054;
constexpr uint32_t kEngineWord = 0x13000;
constexpr uint32_t kCaptureControl = 0x13004;
constexpr uint32_t kFrameStatus = 0x13008;
constexpr uint32_t kGpio = 0x13014;

// Interrupt status bits.
constexpr uint32_t kIntAcknowledge = 1u << 0;
constexpr uint32_t kIntPending = 1u << 4;
constexpr uint32_t kIntAddressA = 1u << 9;  // type 3: the frame went to address A

// Video control bits.
constexpr uint32_t kVideoRun = (1u << 2) | (1u << 14);
constexpr uint32_t kVideoRunBit2 = 1u << 2;
constexpr uint32_t kVideoOneField = 1u << 3;
constexpr uint32_t kVideoReset = 1u << 13;

// Video size bits.
constexpr uint32_t kSizeWidth352 = 1u << 0;
constexpr uint32_t kSizeWidth480 = 1u << 2;

constexpr uint32_t kFrameComplete = 1u << 15;
constexpr uint32_t kCaptureEnable = 0x8000;
constexpr uint32_t kAudioCaptureBits = 0xF0;  // bits 4 to 7, one per channel
constexpr uint32_t kAudioOutputBits = 0x0F;

// GPIO lines of the I2C bus.
constexpr uint32_t kGpioSda = 1u << 7;
constexpr uint32_t kGpioScl = 1u << 0;

// DMA address registers carry control bits in their low 16 bits.
constexpr uint32_t kDmaAddressMask = 0xFFFF0000u;

// PCI device ids in the configuration header (bytes 2 and 3): the model tells
// which driver claims a board.
constexpr uint16_t kDeviceIdKr4 = 0x0004;
constexpr uint16_t kDeviceIdKr4t9 = 0x0049;

// The on-screen-display memory a kr4t9 board fetches: a 720x576 picture in
// 40-byte cells with its header and trailer fits.
constexpr uint32_t kOsdBytes = 0x100000;

constexpr uint32_t kAudioRingBytes = 0x80000;
constexpr int kAudioChannels = 4;
constexpr int kAudioRate = 48000;

}  // namespace kr4reg
