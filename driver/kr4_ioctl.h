// The control interface of the KR4 board driver: device interface class,
// I/O control codes, the 80-byte buffer descriptor and the register windows.
// The variant board's driver answers the same codes under its own interface
// class and device path, and lends its on-screen-display buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel/ioctl.h"
#include "win32/types.h"

// {C864C144-991B-11D4-B821-006097E368A7}
DEFINE_GUID(GUID_KR4_DEVICE_INTERFACE, 0xC864C144, 0x991B, 0x11D4, 0xB8, 0x21, 0x00, 0x60, 0x97,
            0xE3, 0x68, 0xA7);

// {1B9FCCDF-1B13-416E-874B-4E8AB8A50FBE}
DEFINE_GUID(GUID_KR4T9_DEVICE_INTERFACE, 0x1B9FCCDF, 0x1B13, 0x416E, 0x87, 0x4B, 0x4E, 0x8A, 0xB8,
            0xA5, 0x0F, 0xBE);
// The variant's first board by its symbolic link.
#define KR4T9_DEVICE_PATH "\\\\.\\Kr4t9Device0"

#define KR4_IOCTL(function) \
  CTL_CODE(FILE_DEVICE_UNKNOWN, (function), METHOD_BUFFERED, FILE_ANY_ACCESS)

#define IOCTL_KR4_GET_REGISTER_WINDOWS KR4_IOCTL(0x800)  // 0x222000
#define IOCTL_KR4_NOP_04 KR4_IOCTL(0x801)
#define IOCTL_KR4_NOP_08 KR4_IOCTL(0x802)
#define IOCTL_KR4_SET_CAPTURE_SIZE KR4_IOCTL(0x803)
#define IOCTL_KR4_SET_MODE KR4_IOCTL(0x804)
#define IOCTL_KR4_GET_VIDEO_BUFFER KR4_IOCTL(0x805)
#define IOCTL_KR4_GET_AUDIO_BUFFER KR4_IOCTL(0x806)
#define IOCTL_KR4_RETURN_VIDEO_BUFFER KR4_IOCTL(0x807)
// Return of sound: the 80 bytes back; with 4 bytes out, the stereo frames at the head of the
// sound handed that the board wrote over while the client held it (read then, they may be the
// board's later sound).
#define IOCTL_KR4_RETURN_AUDIO_BUFFER KR4_IOCTL(0x808)
#define IOCTL_KR4_START_CAPTURE KR4_IOCTL(0x809)
#define IOCTL_KR4_STOP_CAPTURE KR4_IOCTL(0x80A)
#define IOCTL_KR4_GET_STATUS KR4_IOCTL(0x80B)
#define IOCTL_KR4_NOP_30 KR4_IOCTL(0x80C)
#define IOCTL_KR4_NOP_34 KR4_IOCTL(0x80D)
#define IOCTL_KR4_START_PLAYBACK KR4_IOCTL(0x80E)
#define IOCTL_KR4_RESTART_PLAYBACK KR4_IOCTL(0x80F)
#define IOCTL_KR4_STOP_PLAYBACK KR4_IOCTL(0x810)
#define IOCTL_KR4_RELEASE_EVENTS KR4_IOCTL(0x811)
#define IOCTL_KR4_SET_EVENTS KR4_IOCTL(0x812)      // 0x222048
#define IOCTL_KR4_WRITE_REGISTER KR4_IOCTL(0x821)  // 0x222084
#define IOCTL_KR4_READ_REGISTER KR4_IOCTL(0x822)   // 0x222088
#define IOCTL_KR4_GET_BOARD_TYPE KR4_IOCTL(0x830)  // 0x2220C0
// Variant only. Take: 80 bytes out, the buffer's descriptor (word 10 its client
// address, word 9 its capacity); refused while lent. Return: the 80 bytes back;
// refused unless lent.
#define IOCTL_KR4_TAKE_OSD_BUFFER KR4_IOCTL(0x831)    // 0x2220C4
#define IOCTL_KR4_RETURN_OSD_BUFFER KR4_IOCTL(0x832)  // 0x2220C8
// 4 bytes out: the frames dropped in this capture that no frame handed out yet carries, the
// pending dropped counter and the dropped counts of the filled frames still queued; 0 when idle.
// Asked before the stop, which clears the counter, it counts what the stop discards. With 8 bytes
// out, word 1: the drops since the last frame handed out that the next one will count, so that a
// client may deliver them before that frame comes.
#define IOCTL_KR4_GET_PENDING_DROPS KR4_IOCTL(0x833)  // 0x2220CC
// 4 bytes out: the frame periods this capture has completed, each a frame or a drop, as of the
// request (the board's clock caught up first); 0 when idle. Asked at a stop request, it fixes
// the run's last period however late the capture thread takes its frames.
#define IOCTL_KR4_GET_FRAME_COUNT KR4_IOCTL(0x834)  // 0x2220D0

static_assert(IOCTL_KR4_GET_REGISTER_WINDOWS == 0x222000 && IOCTL_KR4_SET_EVENTS == 0x222048 &&
                  IOCTL_KR4_WRITE_REGISTER == 0x222084 && IOCTL_KR4_GET_BOARD_TYPE == 0x2220C0 &&
                  IOCTL_KR4_TAKE_OSD_BUFFER == 0x2220C4 &&
                  IOCTL_KR4_RETURN_OSD_BUFFER == 0x2220C8 &&
                  IOCTL_KR4_GET_PENDING_DROPS == 0x2220CC && IOCTL_KR4_GET_FRAME_COUNT == 0x2220D0,
              "control codes");

// One DMA buffer as the driver hands it over: twenty little-endian 32-bit words.
struct BufferDescriptor {
  uint32_t next;
  uint32_t previous;
  uint32_t dropped;
  uint32_t frameNumber;
  uint32_t statusA;
  uint32_t statusB;
  uint32_t statusC;
  uint32_t userAddress;
  uint32_t busAddress;
  uint32_t capacity;
  uint32_t dataAddress;
  uint32_t dataLength;
  uint32_t wrapAddress;
  uint32_t indexOrWrapLength;  // video: buffer index; audio: bytes of the second part
  uint32_t width;
  uint32_t height;
  uint32_t bufferIndex;  // video: 0 to 9; audio: the channel
  uint32_t backlog;
  uint32_t frameStatus;
  uint32_t engineWord;
};
static_assert(sizeof(BufferDescriptor) == 80, "descriptor layout");
static_assert(offsetof(BufferDescriptor, engineWord) == 76, "descriptor layout");

// Start flags.
#define KR4_START_AUDIO 0x2u

#define KR4_VIDEO_CAPACITY 0x100000u
#define KR4_AUDIO_CAPACITY 0x80000u
#define KR4_REGISTER_WINDOW_LENGTH 0x10000u
