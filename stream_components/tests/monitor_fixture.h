// What the monitor tests share: board frames in packets with times, chained data packets,
// and reading the monitors' text back from a frame's luma.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/stream_packet.h"
#include "stream_components/internal/monitor_drawing.h"

// A board frame of width x height: luma 16 and chroma 128 everywhere, with times in
// 100-ns units and a media start.
CStreamPacket* MakeBoardFrame(int width, int height, LONGLONG start = 0, LONGLONG stop = 400000,
                              LONGLONG mediaStart = 0);
// A packet of the given format id holding `bytes`.
CStreamPacket* MakeDataPacket(LONG formatId, const std::vector<std::uint8_t>& bytes);

// The `count` characters whose glyphs are at (x, y) in the frame's luma; '?' for a cell that
// is no glyph of the set (blank glyphs read as spaces).
std::string ReadGlyphs(const monitor::ResourceBitmap& glyphs, const std::uint8_t* frame, int width,
                       int x, int y, int count);

// The frame regrouped as YUY2 (Y0 Cb Y1 Cr per pixel pair).
std::vector<std::uint8_t> BoardToYuy2(const std::uint8_t* frame, int width, int height);
