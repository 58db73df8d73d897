// The parser of audio elementary streams: MPEG audio Layers I to III (with the lower
// sampling frequencies), AAC in ADTS framing and AC-3. It syncs on the two-byte sync
// word, reads each frame header into an info block and passes over the frame's payload.
//
// MPEG audio and ADTS frames are taken only from a chain of headers: a sync word counts
// once the header after it lies where its frame length says and belongs to the same
// stream (ffmpeg's rule), and after that every frame must start where the one before
// ends; where the chain breaks the search starts again from that byte. A sync word
// inside a frame's payload therefore never opens a frame, wherever reading starts.
// The bytes of a frame not confirmed yet are held in the parser and reach the stream
// output only once it is decided what they are; bytes between frames go with the unit
// before them, bytes after the last frame (an ID3v1 tag, a cut) are dropped. A LAME or
// Xing "Info"/"Xing" frame, or a "VBRI" frame, carries no audio: it is passed over like
// the bytes before the first frame, and the frame count it gives for the stream goes
// with every frame header (`stream_frames`).
#pragma once

#include <cstdint>
#include <vector>

#include "kalemspl/parser/audio_frame_info.h"
#include "kalemspl/parser/start_code_parser.h"

namespace kalem {

class AudioStreamOutput;

class AudioEsParser : public StartCodeParser {
 public:
  // Stream type codes the probe reports.
  static constexpr uint32_t kMpegAudioType = 10;
  static constexpr uint32_t kAc3Type = 11;

  AudioEsParser(uint16_t firstIdentifier, uint16_t secondIdentifier);

  // Looks for a stream starting in the first 1200 bytes: the first sync word whose
  // next frame header confirms it (looked for in the whole buffer) chooses between
  // AC-3 and MPEG audio (ADTS included) for the parser's life; without one, the first
  // sync word does.
  uint32_t Probe(const uint8_t* data, int32_t length, uint32_t* type) override;
  // True when MPEG audio, ADTS or AC-3 frames follow one another, each where the one
  // before ends, from a sync word in the first 1200 bytes to the end of the data (two
  // frames at least): such data is an audio elementary stream, whatever start codes or
  // sync bytes its payloads happen to hold. Detection asks this before the probes of
  // the other kinds of stream, which such payloads can fool.
  static bool IsFrameSequence(const uint8_t* data, int32_t length);
  // MPEG audio and ADTS: takes every byte, hands on what is decided (see above).
  uint32_t Parse(const uint8_t* data, int32_t length, int32_t limit, int32_t* consumed) override;
  void ResetForSeek() override;
  void Reset() override;
  // The frames still held are decided as the last of the stream, then the base ends.
  void EndOfData() override;

 protected:
  int32_t ScanForStartCode(const uint8_t* data, int32_t length, int64_t position,
                           int64_t counter) override;

 private:
  static constexpr int kAc3Handler = 257;
  // MPEG audio goes through Parse, never through the handler table.
  static constexpr int kMpegAudioHandler = 258;
  static constexpr int kLpcmHandler = 259;

  // Bytes taken from the input with their places: a demultiplexer hands its child the
  // payload of each packet from another place in the source.
  struct Piece {
    int64_t position;
    int64_t counter;
    int32_t length;
  };
  enum class Found { kNothing, kWaiting, kFrame };

  uint32_t ParseAc3Header(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                          int32_t* used);
  uint32_t ParseLpcmHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                           int32_t* used);
  // Each fills its block from a whole header (first byte 0xFF) and returns the frame's
  // whole length in bytes.
  int32_t ReadMpegAudioFields(const uint8_t* frame);
  int32_t ReadAdtsFields(const uint8_t* frame);
  int32_t ReadAc3Fields();
  void ClearSteps();

  // The held bytes.
  void Hold(const uint8_t* data, int32_t length, int64_t position, int64_t counter);
  int32_t HeldSize() const { return static_cast<int32_t>(held_.size() - heldStart_); }
  const uint8_t* HeldBytes() const { return held_.data() + heldStart_; }
  // Gives the first n held bytes to the stream output and forgets them.
  uint32_t HandOn(int32_t n);
  void ForgetHeld();
  // Works through the held bytes as far as they decide; `atEnd`: no more will come.
  uint32_t Decide(bool atEnd);
  // The first frame of a chain among the held bytes; `at`: where it (or the candidate
  // waiting for more bytes) starts, or how many bytes are ruled out.
  Found Search(bool atEnd, int32_t* at) const;
  // Dispatches the header at the front of the held bytes.
  uint32_t DispatchFrame();
  // Takes the frame count of a tag frame among the first `end` held bytes.
  void NoteTagFrameBefore(int32_t end);

  AudioStreamOutput* frameOutput_ = nullptr;  // the stream output the base holds
  Ac3FrameBlock ac3_;
  MpegAudioFrameBlock mpeg_;
  LpcmAudioBlock lpcm_;

  std::vector<uint8_t> held_;
  size_t heldStart_ = 0;
  std::vector<Piece> pieces_;
  size_t pieceStart_ = 0;
  bool locked_ = false;        // a chain has been confirmed and not broken since
  uint32_t lockedHeader_ = 0;  // its first header's four bytes
  int32_t frameLeft_ = 0;      // bytes of the current frame still to hand on
  int32_t ruledOut_ = 0;       // held bytes in front that open no frame
};

}  // namespace kalem
