// The second parser of a chain: it sees every header the parser dispatches, keeps
// the ones that describe the stream, works out the stream's type code and declares
// itself done once it has seen enough. Handlers are chosen by info-block id.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "kalemspl/parser/audio_frame_info.h"
#include "kalemspl/parser/info_block.h"
#include "kalemspl/parser/internal/ref_counted.h"
#include "kalemspl/parser/multiplex_info.h"
#include "kalemspl/parser/video_header_info.h"

namespace kalem {

class StreamDetector : public RefCounted {
 public:
  bool IsDone() const { return done_; }
  // 1 while not done.
  uint32_t GetStreamType(uint32_t* type) const;
  uint16_t FirstIdentifier() const { return firstIdentifier_; }
  uint16_t StreamIdentifier() const { return streamIdentifier_; }
  // The kept description of the stream; it stays owned by the detector. 1 while not done.
  virtual uint32_t GetStreamInfo(const ParserInfoBlock** info) const;
  virtual void EndOfData() { done_ = true; }

  // A done detector takes no more blocks; ids beyond the table are ignored.
  uint32_t DispatchInfoBlock(ParserInfoBlock* block);

 protected:
  StreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier);

  void SetDone() { done_ = true; }
  void ClearDone() { done_ = false; }
  void SetStreamType(uint32_t type) { type_ = type; }
  uint32_t StreamType() const { return type_; }

 private:
  uint32_t Ignore(ParserInfoBlock&) { return 0; }

 protected:
  BlockHandlers<StreamDetector> handlers_{&StreamDetector::Ignore};

 private:
  uint32_t type_ = 0;
  uint16_t firstIdentifier_;
  uint16_t streamIdentifier_;
  bool done_ = false;
};

// The first audio frame header decides: MPEG audio (5, or 10 for the lower sampling
// frequencies and ADTS), AC-3 (11) or LPCM (14).
class AudioStreamDetector final : public StreamDetector {
 public:
  AudioStreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier);
  // The kept header, MPEG audio before LPCM before AC-3.
  uint32_t GetStreamInfo(const ParserInfoBlock** info) const override;
  void EndOfData() override {}

 private:
  uint32_t OnMpegAudio(ParserInfoBlock& block);
  uint32_t OnLpcm(ParserInfoBlock& block);
  uint32_t OnAc3(ParserInfoBlock& block);

  std::unique_ptr<MpegAudioFrameBlock> mpeg_;
  std::unique_ptr<LpcmAudioBlock> lpcm_;
  std::unique_ptr<Ac3FrameBlock> ac3_;
};

// MPEG-1 video (4) or MPEG-2 video (9), done at the first picture after a sequence header.
class VideoStreamDetector final : public StreamDetector {
 public:
  VideoStreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier);
  uint32_t GetStreamInfo(const ParserInfoBlock** info) const override;
  void EndOfData() override;

 private:
  uint32_t OnSequenceHeader(ParserInfoBlock& block);
  uint32_t OnSequenceExtension(ParserInfoBlock& block);
  uint32_t OnDisplayExtension(ParserInfoBlock& block);
  uint32_t OnScalableExtension(ParserInfoBlock& block);
  uint32_t OnPictureOrEnd(ParserInfoBlock& block);

  std::unique_ptr<VideoStreamInfoBlock> info_;
};

// MPEG-1 system (1, or 3 with separate audio and video system headers) or MPEG-2
// program stream (8): one detector per stream id, made by the demultiplexer; done
// when every announced stream's detector is.
class MultiplexStreamDetector final : public StreamDetector {
 public:
  MultiplexStreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier);
  ~MultiplexStreamDetector() override;

  // The detector of a stream id, made on first request; borrowed, null when memory runs out.
  StreamDetector* DetectorFor(uint32_t streamId, bool audio);
  // The first system header.
  uint32_t GetStreamInfo(const ParserInfoBlock** info) const override;
  void EndOfData() override;

 private:
  uint32_t OnSystemHeader(ParserInfoBlock& block);
  uint32_t OnMpeg1Packet(ParserInfoBlock& block);
  uint32_t OnPacket(ParserInfoBlock& block);
  uint32_t OnPack(ParserInfoBlock& block);
  // Counts the stream detectors; true when every one is done.
  bool AllStreamsDone(int32_t* count) const;
  // Ends every stream's detection: done when every stream is, or with `passOver` when
  // one is, the others (a damaged packet's stream id, say) left without a type.
  void EndStreams(bool passOver);

  std::unique_ptr<SystemHeaderBlock> systemHeader_;
  int32_t expectedStreams_ = 0;
  int32_t streamsFound_ = 0;
  uint32_t audioBound_ = 0;
  uint32_t videoBound_ = 0;
  int64_t firstScr_ = -1;
  std::array<Ref<StreamDetector>, 256> streams_;
};

// The second parser of a transport stream's PES parser: video (6) or audio (7) PES,
// done when the detector of the stream inside the packets is.
class PesStreamDetector final : public StreamDetector {
 public:
  PesStreamDetector(uint16_t firstIdentifier, uint16_t streamIdentifier);
  // The detector of the elementary stream, stored by the parser that makes it.
  void SetChild(StreamDetector* child) { child_ = Ref<StreamDetector>(child); }
  StreamDetector* Child() const { return child_.get(); }
  uint32_t GetStreamInfo(const ParserInfoBlock** info) const override;
  void EndOfData() override;

 private:
  uint32_t OnPesHeader(ParserInfoBlock& block);
  uint32_t OnMpeg1Packet(ParserInfoBlock& block);
  // false when the stream id is neither audio nor video.
  bool TypeFrom(uint32_t streamId);

  Ref<StreamDetector> child_;
};

}  // namespace kalem
