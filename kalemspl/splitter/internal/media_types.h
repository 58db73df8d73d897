// The one media type of each output pin, built from the description block of its
// stream's detector: MPEG-1/2 video, MPEG audio (Layers I to III and ADTS AAC) and
// AC-3. Each gives S_OK, E_OUTOFMEMORY, or S_FALSE when it refuses the stream.
#pragma once

#include <vector>

#include "dshow/media_type.h"
#include "kalemspl/parser/audio_frame_info.h"
#include "kalemspl/parser/video_header_info.h"

HRESULT BuildVideoMediaType(CMediaType* type, const kalem::VideoStreamInfo& info);
// Refuses ADTS audio with more than two channels.
HRESULT BuildMpegAudioMediaType(CMediaType* type, const kalem::MpegAudioFrameInfo& info);
HRESULT BuildAc3MediaType(CMediaType* type, const kalem::Ac3FrameInfo& info);
// The sequence header (and extension) a video type carries; empty for other types.
std::vector<BYTE> SequenceHeaderOf(const CMediaType& type);
