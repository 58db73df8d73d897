// An owner for chip tests: the I2C bus and register window 1 of a simulated
// board, the video output chip reached through it, and the settings reports
// it receives.
#pragma once

#include <map>
#include <vector>

#include "board_control/gpio_i2c_bus.h"
#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/device_interfaces.h"
#include "kernel/registers.h"

// Stands in for the device control as a chip's owner: a chip asks it for II2CControl or
// IMemoryControl and so reaches the simulated board. The test must set bus before the first I2C
// call and window1 before the first memory access, since neither is checked for null.
class CChipOwner : public Kr4ComObjectRoot,
                   public IBaseComponentImpl,
                   public Kr4DispatchImpl<II2CControl>,
                   public Kr4DispatchImpl<IMemoryControl> {
 public:
  KR4_BEGIN_INTERFACE_MAP(CChipOwner)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_INTERFACE_ENTRY(II2CControl)
  KR4_INTERFACE_ENTRY(IMemoryControl)
  KR4_INTERFACE_ENTRY_AGGREGATE(IID_IVideoOutputChip, output)
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  // Copies the format block as whole LONGs and appends it under the connection's input stream, so
  // reports stay in order of arrival. The copy stays valid after the packet goes. Left-over bytes
  // are dropped: a size of 10 gives two words.
  STDMETHODIMP NotifyFormat(KLM_CONNECTION* connection, IStreamPacket* packet) override {
    BYTE* format = nullptr;
    LONG size = 0;
    packet->get_Format(&format);
    packet->get_FormatSize(&size);
    auto* words = reinterpret_cast<const LONG*>(format);
    reports[connection->lInputStreamId].push_back(std::vector<LONG>(words, words + size / 4));
    return S_OK;
  }

  STDMETHODIMP I2CWrite(LONG a, LONG s, BYTE v) override { return bus->I2CWrite(a, s, v); }
  STDMETHODIMP I2CRead(LONG a, LONG s, BYTE* v) override { return bus->I2CRead(a, s, v); }
  STDMETHODIMP I2CReadBlock(LONG a, LONG s, BYTE* d, LONG n) override {
    return bus->I2CReadBlock(a, s, d, n);
  }
  STDMETHODIMP I2CWriteBlock(LONG a, LONG s, BYTE* d, LONG n) override {
    return bus->I2CWriteBlock(a, s, d, n);
  }

  // Bank 1 alone is served, at byte offsets 0 to 0xFFFF; anything else is refused before window1
  // is touched.
  STDMETHODIMP MemoryRead(DWORD bank, DWORD address, DWORD* value) override {
    if (bank != 1 || address >= 0x10000 || !value) return E_INVALIDARG;
    *value = READ_REGISTER_ULONG(Word(address));
    return S_OK;
  }
  STDMETHODIMP MemoryWrite(DWORD bank, DWORD address, DWORD value) override {
    if (bank != 1 || address >= 0x10000) return E_INVALIDARG;
    WRITE_REGISTER_ULONG(Word(address), value);
    return S_OK;
  }

  I2cBus* bus = nullptr;
  uint8_t* window1 = nullptr;
  IUnknown* output = nullptr;  // not counted: the test keeps it alive
  // Keyed by input stream id; each inner vector is one report.
  std::map<LONG, std::vector<std::vector<LONG>>> reports;

 private:
  // Rounds down to the containing 32-bit word: 0x2013 becomes 0x2010.
  volatile ULONG* Word(DWORD address) {
    return reinterpret_cast<volatile ULONG*>(window1 + (address & ~3u));
  }
};
