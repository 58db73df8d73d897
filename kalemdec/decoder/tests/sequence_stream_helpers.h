// Streams for the tests of what follows a sequence end code and of damaged sequence headers
// and extensions: mpeg2enc's streams (each ends with an end code), an end code put into a
// stream, and one byte of a sequence header's or extension's size damaged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kalem::testing {

// mpeg2enc's stream of `seconds` of testsrc2 at that size and bit rate (kbit/s), written to
// `path`; its bytes, empty when it cannot be made.
std::vector<uint8_t> Mpeg2encStream(const std::string& path, int width, int height, int kbps,
                                    int seconds = 10);

// Where the first start code of `code` lies at or after `from`; the size when none does.
size_t StartCodeFrom(const std::vector<uint8_t>& bytes, size_t from, uint8_t code);

// The stream with a sequence end code before the first picture at or after `fraction` of it.
std::vector<uint8_t> WithEndCodeAt(std::vector<uint8_t> bytes, double fraction);

// The stream with the first sequence extension at or after `fraction` of it damaged in one
// byte: its horizontal_size_extension reads 2. Empty when there is no such extension.
std::vector<uint8_t> WithSizeExtensionDamagedAt(std::vector<uint8_t> bytes, double fraction);

// The stream with the first sequence header at or after `fraction` of it damaged in one
// byte: its horizontal_size_value gains 2048. Empty when there is no such header.
std::vector<uint8_t> WithSizeHeaderDamagedAt(std::vector<uint8_t> bytes, double fraction);

}  // namespace kalem::testing
