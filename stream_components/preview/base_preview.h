// The preview objects behind the video render: one abstract class, a DirectDraw and a GDI
// kind. SetPacket runs on the delivering thread, everything else on the render thread that
// made the object; both hold the render mutex, which each operation takes again itself.
#pragma once

#include "dshow/types.h"
#include "framework/packet_interfaces.h"
#include "gui/types.h"
#include "win32/types.h"

// What both kinds are made with.
struct PreviewSetup {
  HINSTANCE instance = nullptr;  // the component library's module
  HWND parent = 0;               // the host's window, or none
  HRESULT* result = nullptr;
  HANDLE renderMutex = 0;
  const VIDEOINFOHEADER2* format = nullptr;  // its target rectangle places the window
};

class CBasePreview {
 public:
  virtual ~CBasePreview() = default;
  virtual BOOL InitPreview() = 0;
  virtual BOOL ReleasePreview() = 0;
  virtual BOOL SetPacket(IStreamPacket* packet) = 0;
  virtual BOOL Paint() = 0;
  virtual HWND Window() const = 0;  // the video window
};

namespace preview {

// A copy of the packet's format (its block is not aligned for the record) and where the
// block lies; false when the block is shorter than a VIDEOINFOHEADER2.
bool ReadFormat(IStreamPacket* packet, VIDEOINFOHEADER2* format, BYTE** block = nullptr);
void WriteFormat(BYTE* block, const VIDEOINFOHEADER2& format);
// The packet's data and length; null without data.
const BYTE* PacketData(IStreamPacket* packet, LONG* length);
// The render mutex without waiting: the render's delivering side already owns it.
bool TryMutex(HANDLE mutex);
// Releases a mutex taken before the scope when the scope ends.
class MutexHeld {
 public:
  explicit MutexHeld(HANDLE mutex) : mutex_(mutex) {}
  ~MutexHeld();
  MutexHeld(const MutexHeld&) = delete;
  MutexHeld& operator=(const MutexHeld&) = delete;

 private:
  HANDLE mutex_;
};

}  // namespace preview
