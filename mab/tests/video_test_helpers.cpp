/*
 * Makes synthetic pictures for the video tests, waits for a component to take them, and has
 * ffprobe judge what was coded. The two probing functions first write the decoder header and the
 * units to one file at the caller's path, replacing what was there, and then read ffprobe's text
 * output. A failed ffprobe run is reported as an empty list or -1, so callers can tell it from a
 * real result.
 */
#include "mab/tests/video_test_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "general/os/tests/os_test_helpers.h"

namespace mabtest {

int32_t BuffersOut(const MAB_BufferPool& pool) { return pool.allocatedCount() - pool.freeCount(); }

// Returns once at most one buffer more than outBefore is out, or when ended says so. An empty
// ended is tested first, since calling it would throw.
void AwaitFramesTaken(const MAB_BufferPool& pool, int32_t outBefore,
                      const std::function<bool()>& ended) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (BuffersOut(pool) > outBefore + 1 && !(ended && ended())) {
    if (std::chrono::steady_clock::now() > limit) {
      ADD_FAILURE() << "the video component took no frame for two minutes";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<uint8_t> MovingPicture(int width, int height, int n) {
  // Luma and two quarter-size chroma planes; the 128 stays in the chroma as neutral grey.
  std::vector<uint8_t> picture(size_t(width) * height * 3 / 2, 128);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      picture[size_t(y) * width + x] = uint8_t((x + y + 4 * n) & 0xFF);
  return picture;
}

std::vector<uint8_t> GrainyPicture(int width, int height, int n, int amplitude) {
  std::vector<uint8_t> picture = MovingPicture(width, height, n);
  // Seeded from n alone, so a picture has the same grain in every run.
  uint32_t seed = 2654435761u * uint32_t(n + 1);
  for (uint8_t& sample : picture) {
    seed = seed * 1664525u + 1013904223u;
    // With amplitude 3 the remainder is 0 to 6 and the grain -3 to 3.
    const int grain = int(seed >> 24) % (2 * amplitude + 1) - amplitude;
    sample = uint8_t(std::clamp(sample + grain, 0, 255));
  }
  return picture;
}

namespace {

void WriteElementaryStream(const std::string& path, const std::vector<uint8_t>& header,
                           const std::vector<RecordingStream::Unit>& units) {
  // Closed on return, so the file is complete before ffprobe opens it.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(header.data()), header.size());
  for (const RecordingStream::Unit& unit : units)
    out.write(reinterpret_cast<const char*>(unit.bytes.data()), unit.bytes.size());
}

}  // namespace

std::vector<int> ProbedPacketSizes(const std::string& path, const std::vector<uint8_t>& header,
                                   const std::vector<RecordingStream::Unit>& units) {
  WriteElementaryStream(path, header, units);
  int status = 0;
  std::istringstream lines(ostest::RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=size -of csv=p=0 " + path +
          " 2>&1",
      &status));
  std::vector<int> sizes;
  for (std::string line; status == 0 && std::getline(lines, line);)
    sizes.push_back(std::atoi(line.c_str()));
  // Error text shares the output through 2>&1, so lines count only when the status is 0.
  return status == 0 ? sizes : std::vector<int>{};
}

int DecodedVideoFrames(const std::string& path, const std::vector<uint8_t>& header,
                       const std::vector<RecordingStream::Unit>& units) {
  WriteElementaryStream(path, header, units);
  int status = 0;
  const std::string count = ostest::RunCommand(
      "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
      "-of csv=p=0 -err_detect explode " +
          path + " 2>&1",
      &status);
  return status == 0 ? std::atoi(count.c_str()) : -1;
}

}  // namespace mabtest
