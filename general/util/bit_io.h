// Bit fields most significant bit first: UT_BitReader reads them from bytes (and can drop the
// 00 00 03 emulation-prevention bytes of H.264 NAL units), AE_BitWriter packs them into words
// whose bytes come out in stream order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

class UT_BitReader {
 public:
  UT_BitReader(const uint8_t* data, uint32_t sizeInBits);
  // Writes the pending dump line and closes an owned dump file.
  virtual ~UT_BitReader();
  UT_BitReader(const UT_BitReader&) = delete;
  UT_BitReader& operator=(const UT_BitReader&) = delete;

  uint32_t readBit();
  // n is 0 to 32; past the end the missing bits read as zeros and isEndOfData turns true.
  uint32_t readBits(uint32_t n);
  uint8_t readBits8(uint32_t n) { return static_cast<uint8_t>(readBits(n)); }
  uint8_t readByte() { return readBits8(8); }
  void skipBits(uint32_t n);
  // Payload bits consumed, dropped emulation-prevention bytes not counted.
  uint32_t getBitPosition() const;
  bool isEndOfData() const { return endOfData_; }

  void setRemoveEmulation(bool on) { removeEmulation_ = on; }
  // A debug dump: `line` is held and written with "\n" when the reader goes.
  void attachDump(FILE* file, bool owned);
  void holdDumpLine(std::string line) { dumpLine_ = std::move(line); }

 protected:
  // Asked when the data is used up; a reader over several buffers supplies the next one.
  virtual bool refill(const uint8_t** data, uint32_t* sizeInBits);

 private:
  bool atNextByte();
  bool isEmulationByte() const;

  const uint8_t* data_;
  uint32_t sizeInBits_;
  uint32_t byteIndex_ = 0;
  uint32_t skippedBytes_ = 0;
  uint32_t bitsLeft_ = 8;
  uint32_t bitsBefore_ = 0;
  bool endOfData_ = false;
  bool removeEmulation_ = false;
  FILE* dump_ = nullptr;
  bool ownsDump_ = false;
  std::string dumpLine_;
};

class AE_BitWriter {
 public:
  AE_BitWriter() = default;
  virtual ~AE_BitWriter() = default;

  // The owner's buffer must hold every word written; nothing is checked.
  void attach(uint32_t* words);
  void reset();
  // Appends the low n bits (1 to 32) of value; value has no bits above them. Returns n.
  uint32_t putBits(uint32_t value, uint32_t n);
  // Appends nBits of the bytes of `words` in memory order; a last partial byte gives its low
  // bits. Returns nBits.
  uint32_t putBytes(const uint32_t* words, uint32_t nBits);
  uint32_t getBitCount() const { return wordIndex_ * 32 + bitCount_; }
  // Pads to the next word and stores it; returns the bytes that hold data.
  uint32_t flush();

 private:
  void storeWord(uint32_t word);

  uint32_t* words_ = nullptr;
  uint32_t bitCount_ = 0;
  uint32_t wordIndex_ = 0;
  uint32_t accumulator_ = 0;
};
