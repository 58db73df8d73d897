/*
 * Helpers shared by the preview kinds: they copy a packet's format in and out bytewise, fetch its
 * picture data and handle the render mutex.
 */
#include "stream_components/preview/base_preview.h"

#include <cstring>

#include "win32/sync.h"

namespace preview {

bool ReadFormat(IStreamPacket* packet, VIDEOINFOHEADER2* format, BYTE** block) {
  BYTE* bytes = nullptr;
  LONG size = 0;
  if (FAILED(packet->get_Format(&bytes)) || FAILED(packet->get_FormatSize(&size)) || !bytes ||
      size < LONG(sizeof(VIDEOINFOHEADER2)))
    return false;
  std::memcpy(format, bytes, sizeof *format);
  if (block) *block = bytes;
  return true;
}

void WriteFormat(BYTE* block, const VIDEOINFOHEADER2& format) {
  std::memcpy(block, &format, sizeof format);
}

// A failed call and a length of zero or less both give null, so callers need only test the
// pointer.
const BYTE* PacketData(IStreamPacket* packet, LONG* length) {
  BYTE* data = nullptr;
  *length = 0;
  if (FAILED(packet->get_Pointer(&data)) || FAILED(packet->get_ActualDataLength(length)) ||
      *length <= 0)
    return nullptr;
  return data;
}

// A Win32 mutex counts its takes per thread, so each success needs its own release.
bool TryMutex(HANDLE mutex) { return WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0; }

MutexHeld::~MutexHeld() { ReleaseMutex(mutex_); }

}  // namespace preview
