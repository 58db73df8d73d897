// The parser of MPEG-1 and MPEG-2 video elementary streams: reads the sequence,
// group-of-pictures, picture and extension headers into info blocks and marks every
// picture for the stream output. Slices are not looked into.
#pragma once

#include <cstdint>

#include "kalemspl/parser/start_code_parser.h"
#include "kalemspl/parser/video_header_info.h"

namespace kalem {

class VideoEsParser : public StartCodeParser {
 public:
  // Stream type codes the probe reports.
  static constexpr uint32_t kMpeg1VideoType = 4;
  static constexpr uint32_t kMpeg2VideoType = 9;
  // Parse levels from which headers are read: extensions need the higher one.
  static constexpr int32_t kHeaderLevel = 8;
  static constexpr int32_t kExtensionLevel = 16;

  VideoEsParser(uint16_t firstIdentifier, uint16_t secondIdentifier);

  // A sequence header followed by a picture (MPEG-1) or an extension (MPEG-2).
  uint32_t Probe(const uint8_t* data, int32_t length, uint32_t* type) override;
  void ResetForSeek() override;
  void Reset() override;

 private:
  uint32_t ParseSequenceHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                               int32_t* used);
  uint32_t ParseGroupOfPictures(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                                int32_t* used);
  uint32_t ParsePictureHeader(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                              int32_t* used);
  uint32_t ParseExtension(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                          int32_t* used);
  uint32_t OnSequenceEnd(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                         int32_t* used);
  // The extension whose identifier is pending; an unknown one is skipped.
  uint32_t ParsePendingExtension(ParserInfoBlock** block, const uint8_t* data, int32_t length,
                                 int32_t* used);

  // A header read from the sequence-level parse level on.
  template <class Wanted>
  uint32_t ParseHeader(ParserInfoBlock** block, ParserInfoBlock& own, Wanted wanted,
                       void (VideoEsParser::*read)(), const uint8_t* data, int32_t length,
                       int32_t* used);
  // Gathers a header of `wanted(bytes so far)` bytes, reads its fields and dispatches it.
  template <class Wanted>
  uint32_t ReadHeader(ParserInfoBlock** block, ParserInfoBlock& own, Wanted wanted,
                      void (VideoEsParser::*read)(), const uint8_t* data, int32_t length,
                      int32_t* used);

  // Field readers over the gathered bytes (video_header_fields.cpp).
  void ReadSequenceHeader();
  void ReadGroupOfPictures();
  void ReadPictureHeader();
  void ReadSequenceExtension();
  void ReadSequenceDisplayExtension();
  void ReadQuantMatrixExtension();
  void ReadCopyrightExtension();
  void ReadSequenceScalableExtension();
  void ReadPictureDisplayExtension();
  void ReadPictureCodingExtension();
  void ReadPictureSpatialScalableExtension();
  void ReadPictureTemporalScalableExtension();
  void ClearSteps();

  SequenceHeaderBlock sequenceHeader_;
  GroupOfPicturesBlock groupOfPictures_;
  PictureHeaderBlock pictureHeader_;
  SequenceExtensionBlock sequenceExtension_;
  SequenceDisplayExtensionBlock sequenceDisplay_;
  SequenceScalableExtensionBlock sequenceScalable_;
  PictureCodingExtensionBlock pictureCoding_;
  QuantMatrixExtensionBlock quantMatrix_;
  CopyrightExtensionBlock copyright_;
  PictureDisplayExtensionBlock pictureDisplay_;
  PictureSpatialScalableExtensionBlock pictureSpatial_;
  PictureTemporalScalableExtensionBlock pictureTemporal_;
  SequenceEndBlock sequenceEnd_;

  int32_t pendingExtension_ = -1;  // extension_start_code_identifier being read, -1: none
  uint32_t progressiveSequence_ = 0;
  uint32_t frameCentreOffsets_ = 0;  // 0: no picture coding extension since the last reset
};

}  // namespace kalem
