// The driver requests and register writes a device control makes of its board,
// as free functions so that every board's device control shares them.
#pragma once

#include "com/hresult.h"
#include "driver/kr4_ioctl.h"
#include "win32/types.h"

// Member `index` of the device interface class, opened for reading and writing;
// INVALID_HANDLE_VALUE with the reason in *error otherwise.
HANDLE OpenDeviceByInterface(const GUID& interfaceClass, DWORD index, DWORD* error);
// A device path opened for reading and writing.
HANDLE OpenDevicePath(const char* path);

// Asks the driver for its three register windows (one it does not give points at dummy) and
// the board type (1 when it cannot be read); false when the driver refuses.
bool MapRegisterWindows(HANDLE device, volatile ULONG* windows[3], volatile ULONG* dummy,
                        LONG* boardType);
// The 32-bit word of a register window at offset (rounded down to a word).
volatile ULONG* RegisterAt(volatile ULONG* window, DWORD offset);
// IMemoryControl over the windows of an open board: E_INVALIDARG for a bank outside 0 to 2,
// an offset past the window or a closed board.
HRESULT ReadWindowWord(volatile ULONG* const windows[3], bool open, DWORD bank, DWORD offset,
                       DWORD* value);
HRESULT WriteWindowWord(volatile ULONG* const windows[3], bool open, DWORD bank, DWORD offset,
                        DWORD value);

bool BoardIoControl(HANDLE device, DWORD code, const void* in, DWORD inSize, void* out,
                    DWORD outSize);

// Registers the event the driver sets once per completed video frame.
HRESULT SetNotifyEvent(HANDLE device, HANDLE event);
// Lets the board's capture engine run; window1 is register window 1.
void SetCaptureControl(volatile ULONG* window1);

// The next filled buffer into *held; *descriptor points at it. E_FAIL when none is ready.
HRESULT TakeVideoBuffer(HANDLE device, BufferDescriptor* held, BufferDescriptor** descriptor);
HRESULT TakeAudioBuffer(HANDLE device, BufferDescriptor* held, BufferDescriptor** descriptor);
// Gives a held buffer back to the driver.
HRESULT ReturnVideoBuffer(HANDLE device, const BufferDescriptor& held);
// With `writtenOver`: the stereo frames at the head of the sound handed that the board wrote over
// while the buffer was held (0 from a driver that does not say).
HRESULT ReturnAudioBuffer(HANDLE device, const BufferDescriptor& held,
                          uint32_t* writtenOver = nullptr);
// The frame periods the running capture has completed by now, frames and drops alike; 0 when
// it cannot say.
uint32_t CompletedPeriods(HANDLE device);
// The periods the running capture dropped since the frame last taken, which the next frame taken
// will count as its descriptor's drops too; 0 when it cannot say.
uint32_t DropsBeforeNextFrame(HANDLE device);
// Takes every frame and sound buffer the driver still queues and gives it straight back: what a
// run left is none of the next one's.
void DiscardQueuedBuffers(HANDLE device, BufferDescriptor* video, BufferDescriptor* audio);
