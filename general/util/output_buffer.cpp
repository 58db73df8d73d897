/*
 * Formats values into small pieces of text that all pass through writeBytes, the one place that
 * checks for room and moves the write position. When room is short it calls flush, and the
 * growable subclass answers by moving the contents to a larger block through rebind.
 */
#include "general/util/output_buffer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "general/os/os_error.h"

UT_OutputBuffer::UT_OutputBuffer(uint8_t* buffer, size_t size)
    : start_(buffer), end_(buffer + size), current_(buffer) {}

void UT_OutputBuffer::flush(uint8_t*, size_t) {}

void UT_OutputBuffer::rebind(uint8_t* buffer, size_t size) {
  const size_t length = getLength() < size ? getLength() : size;
  start_ = buffer;
  end_ = buffer + size;
  current_ = buffer + length;
}

void UT_OutputBuffer::writeBytes(const void* data, size_t length) {
  if (!data) return;
  // One growth may not be enough: 200 bytes into an empty 64-byte buffer take two, to 129 and then
  // 259. A flush that leaves the capacity as it was ends the write.
  while (size_t(end_ - current_) < length) {
    const size_t capacity = size_t(end_ - start_);
    flush(start_, capacity);
    if (size_t(end_ - start_) <= capacity) return;
  }
  memcpy(current_, data, length);
  current_ += length;
}

void UT_OutputBuffer::writeString(const char* text) {
  if (text) writeBytes(text, strlen(text));
}

void UT_OutputBuffer::writeChar(char c) { writeBytes(&c, 1); }

void UT_OutputBuffer::writeLineEnd() { writeBytes("\r\n", 2); }

void UT_OutputBuffer::writeDigits(uint64_t value) {
  // The largest 64-bit value has 20 digits. They are filled in from the back, and the do loop
  // gives 0 its one digit.
  char digits[20];
  size_t count = 0;
  do {
    digits[sizeof digits - ++count] = char('0' + value % 10);
    value /= 10;
  } while (value);
  writeBytes(digits + sizeof digits - count, count);
}

void UT_OutputBuffer::writeUInt(uint32_t value) { writeDigits(value); }

void UT_OutputBuffer::writeInt64(int64_t value) {
  if (value >= 0) return writeDigits(uint64_t(value));
  writeChar('-');
  // Negating as unsigned also works for the lowest int64_t, whose magnitude no int64_t can hold.
  writeDigits(0 - uint64_t(value));
}

void UT_OutputBuffer::writeDouble(double value) {
  if (value == 0.0) return writeChar('0');
  if (value < 0) {
    writeChar('-');
    value = -value;
  }
  const double whole = std::trunc(value);
  // Infinity and NaN have no integer value to convert, so their digits are written as 0.00000000.
  const bool finite = std::isfinite(whole);
  // The integer part keeps its low 32 bits, as an unsigned 32-bit number would.
  writeDigits(finite ? uint32_t(std::fmod(whole, 4294967296.0)) : 0);
  writeChar('.');
  double fraction = finite ? value - whole : 0.0;
  for (int i = 0; i < 8; ++i) {
    fraction *= 10;
    const int digit = int(fraction);
    writeChar(char('0' + digit));
    fraction -= digit;
  }
}

void UT_OutputBuffer::writeHex(const void* data, size_t length) {
  static const char kDigits[] = "0123456789ABCDEF";
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; bytes && i < length; ++i) {
    const char pair[2] = {kDigits[bytes[i] >> 4], kDigits[bytes[i] & 15]};
    writeBytes(pair, 2);
  }
}

// Only the address of inline_ is used here, as the base is constructed before the members.
UT_GrowableOutputBuffer::UT_GrowableOutputBuffer() : UT_OutputBuffer(inline_, sizeof inline_) {}

UT_GrowableOutputBuffer::~UT_GrowableOutputBuffer() {
  if (buffer_ != inline_) ::free(buffer_);
}

void UT_GrowableOutputBuffer::flush(uint8_t* start, size_t capacity) {
  if (error_) return discard();
  auto* grown = static_cast<uint8_t*>(malloc(capacity * 2 + 1));
  if (!grown) {
    error_ = OS_ERR_MEMORY;
    return discard();
  }
  memcpy(grown, start, capacity);
  // rebind takes the length written from the old pointers, and start may be the old heap block, so
  // that block is freed only after the copy and the move.
  rebind(grown, capacity * 2 + 1);
  if (buffer_ != inline_) ::free(buffer_);
  buffer_ = grown;
}
