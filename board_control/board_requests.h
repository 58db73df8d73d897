// The driver requests and register writes a device control makes of its board,
// as free functions so that every board's device control shares them.
#pragma once

#include "driver/kr4_ioctl.h"
#include "com/hresult.h"
#include "win32/types.h"

// Member `index` of the device interface class, opened for reading and writing;
// INVALID_HANDLE_VALUE with the reason in *error otherwise.
HANDLE OpenDeviceByInterface(const GUID& interfaceClass, DWORD index, DWORD* error);
// A device path opened for reading and writing.
HANDLE OpenDevicePath(const char* path);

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
HRESULT ReturnAudioBuffer(HANDLE device, const BufferDescriptor& held);
