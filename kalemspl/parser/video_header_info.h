// The fields of the MPEG-1/MPEG-2 video headers, each the stream field of the same
// name, unsigned and right-aligned in a 32-bit word, as transmitted.
#pragma once

#include <cstdint>

#include "kalemspl/parser/info_block.h"

namespace kalem {

// Consumers read the parsed fields and the raw copy side by side: timing takes frame_rate_code,
// while the media type builders also copy raw. The size of 704 is 12 words (48 bytes), two
// matrices of 256, the 140 raw bytes and one length word, with no padding.
struct SequenceHeaderInfo {
  uint32_t mpeg_version;  // 1 or 2 as the probe found it, 0 when not probed
  uint32_t horizontal_size_value;
  uint32_t vertical_size_value;
  // The extension supplies the bits above the 12-bit value: value 1024 with extension 1 gives 4096
  // + 1024 = 5120. The media types use these two sizes, not the 12-bit ones.
  uint32_t horizontal_size;  // with the sequence extension's size extension
  uint32_t vertical_size;
  uint32_t aspect_ratio_information;
  // An index, not a rate: code 3 stands for 25 pictures a second.
  uint32_t frame_rate_code;
  // In units of 400 bit/s, so 15000 means 6 Mbit/s.
  uint32_t bit_rate_value;
  uint32_t vbv_buffer_size_value;
  uint32_t constrained_parameters_flag;
  // The two load flags say whether the arrays below belong to this header; check them before
  // reading a matrix.
  uint32_t load_intra_quantiser_matrix;
  uint32_t load_non_intra_quantiser_matrix;
  uint32_t intra_quantiser_matrix[64];  // transmission order; written only when loaded
  uint32_t non_intra_quantiser_matrix[64];
  // The room is exact: 4 start code bytes, 8 of fixed fields and twice 64 of matrices make 140.
  // With one matrix the header takes 76 bytes, with none 12.
  uint8_t raw[140];  // 00 00 01 B3 and every header byte
  // The count of valid bytes in raw; what lies beyond is no part of the header.
  uint32_t raw_length;
};
static_assert(sizeof(SequenceHeaderInfo) == 704);

// The time code is that of the group's first picture in display order. The timing code turns
// hours, minutes, seconds and pictures into milliseconds and does not read drop_frame_flag.
struct GroupOfPicturesInfo {
  uint32_t drop_frame_flag;
  uint32_t time_code_hours;
  uint32_t time_code_minutes;
  uint32_t time_code_seconds;
  uint32_t time_code_pictures;
  uint32_t closed_gop;
  uint32_t broken_link;
};
static_assert(sizeof(GroupOfPicturesInfo) == 28);

struct PictureHeaderInfo {
  // The display place within the group, a 10-bit number that restarts at each group header; both
  // fields of a frame carry the same value.
  uint32_t temporal_reference;
  uint32_t picture_coding_type;  // 1 I, 2 P, 3 B
  uint32_t vbv_delay;
  // The vector fields have a meaning in MPEG-1 only; MPEG-2 carries its ranges in f_code of the
  // picture coding extension.
  uint32_t full_pel_forward_vector;
  uint32_t forward_f_code;
  uint32_t full_pel_backward_vector;
  uint32_t backward_f_code;
};
static_assert(sizeof(PictureHeaderInfo) == 28);

struct SequenceExtensionInfo {
  // One escape bit, three profile bits and four level bits: 0x48 is profile 4, Main, at level 8,
  // Main.
  uint32_t profile_and_level_indication;
  uint32_t progressive_sequence;
  // 1 is 4:2:0, 2 is 4:2:2 and 3 is 4:4:4.
  uint32_t chroma_format;
  uint32_t horizontal_size_extension;
  uint32_t vertical_size_extension;
  uint32_t bit_rate_extension;
  uint32_t marker_bit;
  uint32_t vbv_buffer_size_extension;
  uint32_t low_delay;
  // The header's picture rate is multiplied by (n + 1) / (d + 1), so 0 and 0 leave it alone, and n
  // = 1 with d = 0 turns 25 into 50.
  uint32_t frame_rate_extension_n;
  uint32_t frame_rate_extension_d;
  uint8_t raw[12];  // 00 00 01 B5 and the extension's bytes
  // The extension itself has 48 bits, so with its start code it fills 10 of the 12 bytes.
  uint32_t raw_length;
};
static_assert(sizeof(SequenceExtensionInfo) == 60);

struct SequenceDisplayExtensionInfo {
  uint32_t video_format;
  // The stream carries the three colour fields below only when this is 1.
  uint32_t colour_description;
  uint32_t colour_primaries;
  uint32_t transfer_characteristics;
  uint32_t matrix_coefficients;
  uint32_t display_horizontal_size;
  uint32_t display_vertical_size;
  uint8_t raw[12];
  uint32_t raw_length;
};
static_assert(sizeof(SequenceDisplayExtensionInfo) == 44);

struct SequenceScalableExtensionInfo {
  // The mode decides which fields the stream carries: the lower layer sizes and subsampling
  // factors belong to spatial scalability (1), the picture_mux fields to temporal scalability (3).
  uint32_t scalable_mode;
  uint32_t layer_id;
  uint32_t lower_layer_prediction_horizontal_size;
  uint32_t lower_layer_prediction_vertical_size;
  uint32_t horizontal_subsampling_factor_m;
  uint32_t horizontal_subsampling_factor_n;
  uint32_t vertical_subsampling_factor_m;
  uint32_t vertical_subsampling_factor_n;
  uint32_t picture_mux_enable;
  uint32_t mux_to_progressive_sequence;
  uint32_t picture_mux_order;
  uint32_t picture_mux_factor;
  uint8_t raw[12];
  uint32_t raw_length;
};
static_assert(sizeof(SequenceScalableExtensionInfo) == 64);

struct PictureCodingExtensionInfo {
  // First index: 0 forward, 1 backward; second index: 0 horizontal, 1 vertical. The value 15 marks
  // a direction that is not used.
  uint32_t f_code[2][2];
  uint32_t intra_dc_precision;
  // 1 is a top field, 2 a bottom field and 3 a whole frame.
  uint32_t picture_structure;
  uint32_t top_field_first;
  uint32_t frame_pred_frame_dct;
  uint32_t concealment_motion_vectors;
  uint32_t q_scale_type;
  uint32_t intra_vlc_format;
  uint32_t alternate_scan;
  uint32_t repeat_first_field;
  uint32_t chroma_420_type;
  uint32_t progressive_frame;
  // The four fields below are in the stream only when this is 1.
  uint32_t composite_display_flag;
  uint32_t v_axis;
  uint32_t field_sequence;
  uint32_t sub_carrier;
  uint32_t burst_amplitude;
  uint32_t sub_carrier_phase;
};
static_assert(sizeof(PictureCodingExtensionInfo) == 84);

// Intra, non-intra, chroma intra, chroma non-intra.
struct QuantMatrixExtensionInfo {
  struct Matrix {
    // Tells whether entries were sent for this matrix; test it before using them.
    uint32_t load;
    uint32_t entries[64];
  } matrices[4];
};
static_assert(sizeof(QuantMatrixExtensionInfo) == 1040);

struct CopyrightExtensionInfo {
  uint32_t copyright_flag;
  uint32_t copyright_identifier;
  uint32_t original_or_copy;
  // The standard sends the number in pieces of 20, 22 and 22 bits, so the cut between these two
  // words falls inside the middle piece.
  uint32_t copyright_number_high;  // the 64-bit copyright number, more significant word first
  uint32_t copyright_number_low;
};
static_assert(sizeof(CopyrightExtensionInfo) == 20);

struct PictureDisplayExtensionInfo {
  // Narrow to int16_t before doing arithmetic: the pattern 0xFFFF is -1, not 65535.
  uint32_t frame_centre_horizontal_offset[3];  // 16-bit two's-complement patterns
  uint32_t frame_centre_vertical_offset[3];
  uint32_t offset_count;
};
static_assert(sizeof(PictureDisplayExtensionInfo) == 28);

struct PictureSpatialScalableExtensionInfo {
  uint32_t lower_layer_temporal_reference;
  // The sign is bit 14, so a cast to int16_t is not enough: 0x7FFF means -1 and needs sign
  // extension from 15 bits.
  uint32_t lower_layer_horizontal_offset;  // 15-bit patterns
  uint32_t lower_layer_vertical_offset;
  uint32_t spatial_temporal_weight_code_table_index;
  uint32_t lower_layer_progressive_frame;
  uint32_t lower_layer_deinterlaced_field_select;
};
static_assert(sizeof(PictureSpatialScalableExtensionInfo) == 24);

struct PictureTemporalScalableExtensionInfo {
  uint32_t forward_temporal_reference;
  uint32_t backward_temporal_reference;
  uint32_t reference_select_code;
};
static_assert(sizeof(PictureTemporalScalableExtensionInfo) == 12);

// What the video detector gathers about a stream: the last sequence header with the
// extensions that followed it.
struct VideoStreamInfo {
  // Bits to be combined in flags: 5 means a sequence extension and a scalable extension, without a
  // display extension.
  static constexpr uint32_t kHasSequenceExtension = 1;
  static constexpr uint32_t kHasDisplayExtension = 2;
  static constexpr uint32_t kHasScalableExtension = 4;

  SequenceHeaderInfo sequence;  // mpeg_version: 1, or 2 after a sequence extension
  // Tells which of the three extension members below are filled.
  uint32_t flags;
  SequenceExtensionInfo extension;
  SequenceDisplayExtensionInfo display;
  SequenceScalableExtensionInfo scalable;
};
static_assert(sizeof(VideoStreamInfo) == 876);

using SequenceHeaderBlock = InfoBlock<SequenceHeaderInfo, kSequenceHeaderId>;
using GroupOfPicturesBlock = InfoBlock<GroupOfPicturesInfo, kGroupOfPicturesId>;
using PictureHeaderBlock = InfoBlock<PictureHeaderInfo, kPictureHeaderId>;
using SequenceExtensionBlock = InfoBlock<SequenceExtensionInfo, kSequenceExtensionId>;
using SequenceDisplayExtensionBlock =
    InfoBlock<SequenceDisplayExtensionInfo, kSequenceDisplayExtensionId>;
using SequenceScalableExtensionBlock =
    InfoBlock<SequenceScalableExtensionInfo, kSequenceScalableExtensionId>;
using PictureCodingExtensionBlock =
    InfoBlock<PictureCodingExtensionInfo, kPictureCodingExtensionId>;
using QuantMatrixExtensionBlock = InfoBlock<QuantMatrixExtensionInfo, kQuantMatrixExtensionId>;
using CopyrightExtensionBlock = InfoBlock<CopyrightExtensionInfo, kCopyrightExtensionId>;
using PictureDisplayExtensionBlock =
    InfoBlock<PictureDisplayExtensionInfo, kPictureDisplayExtensionId>;
using PictureSpatialScalableExtensionBlock =
    InfoBlock<PictureSpatialScalableExtensionInfo, kPictureSpatialScalableExtensionId>;
using PictureTemporalScalableExtensionBlock =
    InfoBlock<PictureTemporalScalableExtensionInfo, kPictureTemporalScalableExtensionId>;
using SequenceEndBlock = EmptyInfoBlock<kSequenceEndId>;
using VideoStreamInfoBlock = InfoBlock<VideoStreamInfo, kVideoStreamInfoId>;

}  // namespace kalem
