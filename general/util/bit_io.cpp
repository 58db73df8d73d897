/*
 * Moves bit fields between integers and memory. Reads go one bit at a time through atNextByte,
 * which steps over emulation bytes and asks refill for another buffer when the current one is used
 * up. Writes gather in an accumulator of fewer than 32 bits, and each full word is stored high
 * byte first. A writer needs attach before its first full word and flush after its last field.
 */
#include "general/util/bit_io.h"

#include <cstring>

UT_BitReader::UT_BitReader(const uint8_t* data, uint32_t sizeInBits)
    : data_(data), sizeInBits_(sizeInBits) {}

UT_BitReader::~UT_BitReader() {
  if (!dump_) return;
  if (!dumpLine_.empty()) fprintf(dump_, "%s\n", dumpLine_.c_str());
  if (ownsDump_) fclose(dump_);
}

void UT_BitReader::attachDump(FILE* file, bool owned) {
  dump_ = file;
  ownsDump_ = owned;
}

bool UT_BitReader::refill(const uint8_t**, uint32_t*) { return false; }

bool UT_BitReader::isEmulationByte() const {
  return byteIndex_ >= 2 && byteIndex_ * 8 < sizeInBits_ && data_[byteIndex_] == 0x03 &&
         data_[byteIndex_ - 1] == 0 && data_[byteIndex_ - 2] == 0;
}

// Moves to the byte holding the next bit; false at the end of all data.
bool UT_BitReader::atNextByte() {
  if (bitsLeft_ == 0) {
    ++byteIndex_;
    bitsLeft_ = 8;
    // Checked on entering a byte: 00 00 03 01 reads as 00 00 01, and the position grows by 24
    // bits.
    if (removeEmulation_ && isEmulationByte()) {
      ++byteIndex_;
      ++skippedBytes_;
    }
  }
  // This is a loop because refill may hand over an empty buffer.
  while (byteIndex_ * 8 + 8 - bitsLeft_ >= sizeInBits_) {
    const uint8_t* next = nullptr;
    uint32_t nextBits = 0;
    // Taken before the indices restart, so that the position keeps counting across buffers.
    const uint32_t consumed = getBitPosition();
    if (!refill(&next, &nextBits)) {
      endOfData_ = true;
      return false;
    }
    data_ = next;
    sizeInBits_ = nextBits;
    byteIndex_ = 0;
    skippedBytes_ = 0;
    bitsLeft_ = 8;
    bitsBefore_ = consumed;
  }
  return true;
}

uint32_t UT_BitReader::readBit() {
  if (!atNextByte()) return 0;
  --bitsLeft_;
  return (data_[byteIndex_] >> bitsLeft_) & 1u;
}

uint32_t UT_BitReader::readBits(uint32_t n) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < n; ++i) value = (value << 1) | readBit();
  return value;
}

void UT_BitReader::skipBits(uint32_t n) {
  // Stopping at the end keeps a huge n from looping on.
  for (uint32_t i = 0; i < n && !endOfData_; ++i) readBit();
}

uint32_t UT_BitReader::getBitPosition() const {
  return (byteIndex_ - skippedBytes_) * 8 + 8 - bitsLeft_ + bitsBefore_;
}

void AE_BitWriter::attach(uint32_t* words) {
  words_ = words;
  reset();
}

void AE_BitWriter::reset() {
  bitCount_ = 0;
  wordIndex_ = 0;
  accumulator_ = 0;
}

// The first bit lands in the first byte of the word in memory.
void AE_BitWriter::storeWord(uint32_t word) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                            static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
  memcpy(&words_[wordIndex_++], bytes, 4);
}

uint32_t AE_BitWriter::putBits(uint32_t value, uint32_t n) {
  const uint32_t total = bitCount_ + n;
  if (total < 32) {
    accumulator_ = (accumulator_ << n) | value;
    bitCount_ = total;
    return n;
  }
  // With 30 bits held and the 5 bits 10110 added, total is 35 and rest is 3: 10 completes the word
  // and 110 waits.
  const uint32_t rest = total - 32;  // bits of value that wait for the next word
  // The shift reaches 32 when a 32-bit value meets an empty accumulator, hence the 64-bit type.
  const uint64_t word = (static_cast<uint64_t>(accumulator_) << (n - rest)) | (value >> rest);
  storeWord(static_cast<uint32_t>(word));
  accumulator_ = rest ? value & ((1u << rest) - 1) : 0;
  bitCount_ = rest;
  return n;
}

uint32_t AE_BitWriter::putBytes(const uint32_t* words, uint32_t nBits) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(words);
  uint32_t i = 0;
  for (; (i + 1) * 8 <= nBits; ++i) putBits(bytes[i], 8);
  const uint32_t tail = nBits - i * 8;
  if (tail) putBits(bytes[i] & ((1u << tail) - 1), tail);
  return nBits;
}

uint32_t AE_BitWriter::flush() {
  // Counted before storeWord moves wordIndex_: one word and 9 bits give 4 + 2 = 6 bytes, though 8
  // are stored.
  const uint32_t bytes = wordIndex_ * 4 + (bitCount_ + 7) / 8;
  if (bitCount_) storeWord(accumulator_ << (32 - bitCount_));
  accumulator_ = 0;
  bitCount_ = 0;
  return bytes;
}
