// The bitmap header of a video packet's VIDEOINFOHEADER2 format, shared by the components
// that draw into the frames they receive.
#pragma once

#include "framework/packet_interfaces.h"
#include "gui/types.h"

// Copied, since format blocks need not be aligned; false without a full video format.
bool VideoBitmapOf(IStreamPacket* packet, BITMAPINFOHEADER* bitmap);
