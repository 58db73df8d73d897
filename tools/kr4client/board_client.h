// The client side of the KR4 driver: finding and opening the board, and the
// control requests, through the Win32 calls a Windows client makes.
#pragma once

#include <string>

#include "driver/kr4_ioctl.h"
#include "win32/types.h"

namespace kr4client {

class BoardClient {
 public:
  ~BoardClient();
  // Opens board `unit` by its device interface, else by the device path, and
  // reads its register windows and type; false with a message in *error.
  bool open(DWORD unit, std::string* error);
  // The request; false with the Win32 error in *error when it failed.
  bool control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD* error = nullptr);
  bool controlWords(DWORD code, std::initializer_list<DWORD> words);
  // 32-bit register of window 1 (BAR0 offset - 0x10000).
  void writeWindow1(DWORD offset, DWORD value);
  void close();
  DWORD boardType() const { return type_; }

 private:
  HANDLE device_ = INVALID_HANDLE_VALUE;
  DWORD windows_[3] = {};
  DWORD type_ = 1;
};

}  // namespace kr4client
