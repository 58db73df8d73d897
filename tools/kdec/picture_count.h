// The pictures a stream holds by its headers, counted as kdec reads it, so a run can tell
// how many pictures the decoder could not give.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kdec {

class PictureCount {
 public:
  // The next bytes of the stream, in order; a start code may span two calls.
  void Scan(const uint8_t* data, size_t size);
  // Frames so far: a frame picture counts one, a field picture half.
  long Frames() const;

 private:
  // Zero bytes right before `to` in data[from..to), with those carried from before `from`.
  int ZerosBefore(const uint8_t* data, size_t from, size_t to) const;
  void OnCode(uint8_t code);
  void OnExtensionByte(uint8_t byte);
  void EndPicture(bool field);

  int zeros_ = 0;             // zero bytes just before the scan position, at most 2
  bool codeNext_ = false;     // the next byte is a start code's value
  bool pictureOpen_ = false;  // a picture header waits for its coding extension, if any
  int extensionByte_ = -1;    // bytes of an extension read so far, -1: none
  long frames_ = 0, fields_ = 0;
};

}  // namespace kdec
