// Bytes, text and numbers appended to a caller's buffer (SDP texts, SAP packets, small
// headers). A full buffer calls the virtual flush, which a subclass uses to grow the buffer
// or pass the bytes on; a write that still does not fit is dropped whole.
#pragma once

#include <cstddef>
#include <cstdint>

class UT_OutputBuffer {
 public:
  UT_OutputBuffer(uint8_t* buffer, size_t size);
  virtual ~UT_OutputBuffer() = default;
  UT_OutputBuffer(const UT_OutputBuffer&) = delete;
  UT_OutputBuffer& operator=(const UT_OutputBuffer&) = delete;

  // Nothing when data is null.
  void writeBytes(const void* data, size_t length);
  void write(const void* data, size_t length) { writeBytes(data, length); }
  void writeString(const char* text);
  void writeChar(char c);
  void writeLineEnd();  // "\r\n"
  void writeUInt(uint32_t value);
  void writeInt64(int64_t value);
  // Integer part as unsigned 32-bit, "." and eight truncated fraction digits; 0.0 is "0".
  void writeDouble(double value);
  void writeFloat(float value) { writeDouble(value); }
  // Two upper-case digits per byte.
  void writeHex(const void* data, size_t length);

  const uint8_t* getStart() const { return start_; }
  size_t getLength() const { return size_t(current_ - start_); }

 protected:
  // Called with the buffer when a write does not fit; the base passes nothing on.
  virtual void flush(uint8_t* start, size_t capacity);
  // Moves to another buffer; the length written is kept as far as it fits.
  void rebind(uint8_t* buffer, size_t size);
  void discard() { current_ = start_; }

 private:
  void writeDigits(uint64_t value);

  uint8_t* start_;
  uint8_t* end_;
  uint8_t* current_;
};

// Starts in 64 bytes inside the object and grows to twice the capacity plus one byte.
class UT_GrowableOutputBuffer : public UT_OutputBuffer {
 public:
  UT_GrowableOutputBuffer();
  ~UT_GrowableOutputBuffer() override;

  // 0, or 1001 once an allocation failed; the text written before it is then discarded.
  int getError() const { return error_; }

 protected:
  void flush(uint8_t* start, size_t capacity) override;

 private:
  uint8_t inline_[64];
  uint8_t* buffer_ = inline_;
  int error_ = 0;
};
