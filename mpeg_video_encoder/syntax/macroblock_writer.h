#pragma once

#include "mpeg_video_encoder/common/block_data.h"
#include "mpeg_video_encoder/common/macroblock_info.h"
#include "mpeg_video_encoder/syntax/video_bit_writer.h"
#include "mpeg_video_encoder/syntax/vlc_tables.h"

#include <cstdint>

namespace venc {

constexpr int kFramePicture = 3;  // picture_structure of a frame picture

// Writes the macroblock layer (address increment, type, motion and DCT types,
// quantiser, vectors against their predictors, coded block pattern, blocks)
// and decides which skip candidates the syntax lets it skip.
class MacroblockWriter {
 public:
  // fCodes: P/B forward horizontal, vertical, B backward horizontal, vertical.
  void Init(VideoBitWriter* writer, bool framePredFrameDct, int pictureStructure,
            bool concealmentVectors, const std::uint8_t fCodes[4], int processorLevel,
            int chromaCode);
  void SetPFCodes(std::uint8_t horizontal, std::uint8_t vertical);
  void SetBFCodes(const std::uint8_t fCodes[4]);
  void ResetPredictors();

  void StartSlice(int row, int quantiserCode);
  void WriteIntraMacroblock(MacroblockBlocks& blocks, MacroblockInfo& info);
  void WritePMacroblock(MacroblockBlocks& blocks, MacroblockInfo& info, int pictureStructure);
  void WriteBMacroblock(MacroblockBlocks& blocks, MacroblockInfo& info,
                        const MacroblockInfo& previous, int pictureStructure);
  // The block layer of every block of the macroblock, intra or not as the block data says.
  void WriteBlocks(const MacroblockBlocks& blocks);

 private:
  enum PictureKind { kIntraPicture, kPredicted, kBidirectional };

  VlcCode TypeCode(const MacroblockInfo& info, bool quant) const;
  void WriteMacroblock(MacroblockBlocks& blocks, MacroblockInfo& info);
  void WriteAddressIncrement();
  void WriteMotionAndDctTypes(const MacroblockInfo& info, bool motion, bool dctTypeAllowed);
  void WriteQuantiser(const MacroblockInfo& info, bool quant);
  void WriteVectors(const MacroblockInfo& info, int direction);
  void WriteVector(const MacroblockInfo& info, int r, int direction);
  void WriteConcealmentVectors(const MacroblockInfo& info);
  void WriteCodedBlockPattern(const MacroblockInfo& info);
  void EnterIntra();
  void ResetVectorPredictors();
  bool PSkippable(const MacroblockInfo& info, int pictureStructure) const;
  int FCode(int direction, int component) const;

  VideoBitWriter* bitWriter_ = nullptr;
  std::int32_t predictors_[4][2] = {};  // laid out as MacroblockInfo::vectors
  int pendingIncrement_ = 1;
  bool lastIntra_ = true;
  int pictureStructure_ = kFramePicture;
  bool framePredFrameDct_ = true;
  bool concealmentVectors_ = false;
  int chromaCode_ = 2;
  PictureKind kind_ = kIntraPicture;
  int pFCodes_[2] = {1, 1};
  int bFCodes_[4] = {1, 1, 1, 1};
};

// Whether a B macroblock may be skipped after `previous` under the stream's rules.
bool BSkippable(const MacroblockInfo& info, const MacroblockInfo& previous, int pictureStructure);

}  // namespace venc
