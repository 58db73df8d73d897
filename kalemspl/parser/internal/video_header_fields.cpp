// The field readers of the video headers: each reads a whole gathered header in the
// bit order of the standard into its block.
#include <cstring>

#include "kalemspl/parser/internal/gathered_header_bits.h"
#include "kalemspl/parser/internal/video_es_parser.h"

namespace kalem {

namespace {

// The raw copy some blocks keep: the start code and every header byte read.
template <size_t N>
void CopyRaw(uint8_t (&raw)[N], uint32_t* rawLength, uint8_t code, const uint8_t* bytes,
             int32_t size) {
  // header_ begins after the start code, so the four bytes of the start code are rebuilt here.
  const uint8_t prefix[4] = {0x00, 0x00, 0x01, code};
  // The body is cut to what fits behind the start code. An 8-byte sequence header gives a raw
  // length of 12 if the array has room for it.
  const size_t body = std::min(N - 4, static_cast<size_t>(size));
  std::memcpy(raw, prefix, 4);
  std::memcpy(raw + 4, bytes, body);
  *rawLength = static_cast<uint32_t>(4 + body);
}

// Entries stay in the order they arrive, which for these matrices is the zigzag scan, not row by
// row.
void ReadMatrix(GatheredHeaderBits& bits, uint32_t (&matrix)[64]) {
  for (uint32_t& entry : matrix) entry = bits.Read(8);
}

}  // namespace

void VideoEsParser::ReadSequenceHeader() {
  SequenceHeaderInfo& f = sequenceHeader_.fields;
  GatheredHeaderBits bits(header_.data(), header_.size());
  // Both size fields get the 12-bit value here. ReadSequenceExtension later widens only the plain
  // one, so the _value field stays usable as its base.
  f.horizontal_size_value = f.horizontal_size = bits.Read(12);
  f.vertical_size_value = f.vertical_size = bits.Read(12);
  f.aspect_ratio_information = bits.Read(4);
  f.frame_rate_code = bits.Read(4);
  f.bit_rate_value = bits.Read(18);
  bits.Skip(1);
  f.vbv_buffer_size_value = bits.Read(10);
  f.constrained_parameters_flag = bits.Read(1);
  // The assignment inside the test stores the flag as well. With a flag of 0 the matrix array is
  // not written and keeps its earlier content, so the flag must be looked at before the entries.
  if ((f.load_intra_quantiser_matrix = bits.Read(1)) != 0)
    ReadMatrix(bits, f.intra_quantiser_matrix);
  if ((f.load_non_intra_quantiser_matrix = bits.Read(1)) != 0)
    ReadMatrix(bits, f.non_intra_quantiser_matrix);
  // The copy takes in the loaded matrices too, since the gathered size already counts them.
  CopyRaw(f.raw, &f.raw_length, 0xB3, header_.data(), header_.size());
}

// 27 bits are read out of the 4 gathered bytes. The skipped bit is the marker between minutes and
// seconds.
void VideoEsParser::ReadGroupOfPictures() {
  GroupOfPicturesInfo& f = groupOfPictures_.fields;
  GatheredHeaderBits bits(header_.data(), header_.size());
  f.drop_frame_flag = bits.Read(1);
  f.time_code_hours = bits.Read(5);
  f.time_code_minutes = bits.Read(6);
  bits.Skip(1);
  f.time_code_seconds = bits.Read(6);
  f.time_code_pictures = bits.Read(6);
  f.closed_gop = bits.Read(1);
  f.broken_link = bits.Read(1);
}

void VideoEsParser::ReadPictureHeader() {
  PictureHeaderInfo& f = pictureHeader_.fields;
  GatheredHeaderBits bits(header_.data(), header_.size());
  f.temporal_reference = bits.Read(10);
  f.picture_coding_type = bits.Read(3);
  f.vbv_delay = bits.Read(16);
  // This test must agree with PictureHeaderBytes, which gathers the fifth byte for types 2 and 3
  // only. For other types the vector fields keep the values of an earlier picture.
  if (f.picture_coding_type != 2 && f.picture_coding_type != 3) return;
  f.full_pel_forward_vector = bits.Read(1);
  f.forward_f_code = bits.Read(3);
  if (f.picture_coding_type != 3) return;
  f.full_pel_backward_vector = bits.Read(1);
  f.backward_f_code = bits.Read(3);
}

void VideoEsParser::ReadSequenceExtension() {
  SequenceExtensionInfo& f = sequenceExtension_.fields;
  GatheredHeaderBits bits(header_.data(), header_.size());
  // The extensions are gathered from the identifier on, so their readers step over its 4 bits
  // first.
  bits.Skip(4);
  f.profile_and_level_indication = bits.Read(8);
  f.progressive_sequence = bits.Read(1);
  f.chroma_format = bits.Read(2);
  f.horizontal_size_extension = bits.Read(2);
  f.vertical_size_extension = bits.Read(2);
  f.bit_rate_extension = bits.Read(12);
  f.marker_bit = bits.Read(1);
  f.vbv_buffer_size_extension = bits.Read(8);
  f.low_delay = bits.Read(1);
  f.frame_rate_extension_n = bits.Read(2);
  f.frame_rate_extension_d = bits.Read(5);
  CopyRaw(f.raw, &f.raw_length, 0xB5, header_.data(), header_.size());
  // Kept for ReadPictureCodingExtension, which needs it to count frame centre offsets.
  progressiveSequence_ = f.progressive_sequence;
  SequenceHeaderInfo& sequence = sequenceHeader_.fields;
  // The two extension bits become bits 12 and 13 of the size: a value of 1024 with an extension of
  // 1 gives 1024 + 4096 = 5120. Adding to the _value field, not to the size itself, keeps a
  // repeated extension from widening the size twice.
  sequence.horizontal_size = sequence.horizontal_size_value + (f.horizontal_size_extension << 12);
  sequence.vertical_size = sequence.vertical_size_value + (f.vertical_size_extension << 12);
}

void VideoEsParser::ReadSequenceDisplayExtension() {
  SequenceDisplayExtensionInfo& f = sequenceDisplay_.fields;
  GatheredHeaderBits bits(header_.data(), header_.size());
  bits.Skip(4);
  f.video_format = bits.Read(3);
  // Without a colour description the display sizes follow at once, and the three colour fields
  // keep what they held.
  if ((f.colour_description = bits.Read(1)) != 0) {
    f.colour_primaries = bits.Read(8);
    f.transfer_characteristics = bits.Read(8);
    f.matrix_coefficients = bits.Read(8);
  }
  f.display_horizontal_size = bits.Read(14);
  bits.Skip(1);
  f.display_vertical_size = bits.Read(14);
  CopyRaw(f.raw, &f.raw_length, 0xB5, header_.data(), header_.size());
}

void VideoEsParser::ReadQuantMatrixExtension() {
  GatheredHeaderBits bits(header_.data(), header_.size());
  bits.Skip(4);
  // Walks the same flags in the same order as QuantMatrixBytes, so the bits read match the bytes
  // gathered. A matrix that is not loaded keeps its old entries.
  for (QuantMatrixExtensionInfo::Matrix& matrix : quantMatrix_.fields.matrices)
    if ((matrix.load = bits.Read(1)) != 0) ReadMatrix(bits, matrix.entries);
}

void VideoEsParser::ReadCopyrightExtension() {
  CopyrightExtensionInfo& f = copyright_.fields;
  GatheredHeaderBits bits(header_.data(), header_.size());
  bits.Skip(4);
  f.copyright_flag = bits.Read(1);
  f.copyright_identifier = bits.Read(8);
  f.original_or_copy = bits.Read(1);
  bits.Skip(8);  // reserved bits and a marker
  // The 64-bit number comes in parts of 20, 22 and 22 bits with a marker bit between them. It is
  // joined in 64 bits and then split: the high word is the first part and the top 12 bits of the
  // second.
  uint64_t number = bits.Read(20);
  bits.Skip(1);
  number = (number << 22) | bits.Read(22);
  bits.Skip(1);
  number = (number << 22) | bits.Read(22);
  f.copyright_number_high = static_cast<uint32_t>(number >> 32);
  f.copyright_number_low = static_cast<uint32_t>(number);
}

void VideoEsParser::ReadSequenceScalableExtension() {
  SequenceScalableExtensionInfo& f = sequenceScalable_.fields;
  GatheredHeaderBits bits(header_.data(), header_.size());
  bits.Skip(4);
  f.scalable_mode = bits.Read(2);
  f.layer_id = bits.Read(4);
  // The fields read in each branch must add up to the lengths in SequenceScalableBytes. Modes 0
  // and 2 end after the layer id, at 10 bits.
  if (f.scalable_mode == 1) {  // spatial scalability
    f.lower_layer_prediction_horizontal_size = bits.Read(14);
    bits.Skip(1);
    f.lower_layer_prediction_vertical_size = bits.Read(14);
    f.horizontal_subsampling_factor_m = bits.Read(5);
    f.horizontal_subsampling_factor_n = bits.Read(5);
    f.vertical_subsampling_factor_m = bits.Read(5);
    f.vertical_subsampling_factor_n = bits.Read(5);
  } else if (f.scalable_mode == 3) {  // temporal scalability
    // When the enable flag is 0 the next bit already belongs to picture_mux_order, so nothing may
    // be read for the progressive flag.
    if ((f.picture_mux_enable = bits.Read(1)) != 0) f.mux_to_progressive_sequence = bits.Read(1);
    f.picture_mux_order = bits.Read(3);
    f.picture_mux_factor = bits.Read(3);
  }
  CopyRaw(f.raw, &f.raw_length, 0xB5, header_.data(), header_.size());
}

void VideoEsParser::ReadPictureDisplayExtension() {
  PictureDisplayExtensionInfo& f = pictureDisplay_.fields;
  // The count comes from the latest picture coding extension and is at most 3, so the offset
  // arrays need room for three entries.
  f.offset_count = frameCentreOffsets_;
  GatheredHeaderBits bits(header_.data(), header_.size());
  bits.Skip(4);
  // An offset pair takes 34 bits: two 16-bit values, each followed by a marker.
  for (uint32_t i = 0; i < frameCentreOffsets_; ++i) {
    f.frame_centre_horizontal_offset[i] = bits.Read(16);
    bits.Skip(1);
    f.frame_centre_vertical_offset[i] = bits.Read(16);
    bits.Skip(1);
  }
}

void VideoEsParser::ReadPictureCodingExtension() {
  PictureCodingExtensionInfo& f = pictureCoding_.fields;
  GatheredHeaderBits bits(header_.data(), header_.size());
  bits.Skip(4);
  // Four codes of 4 bits: forward before backward, and horizontal before vertical within each.
  for (auto& direction : f.f_code)
    for (uint32_t& code : direction) code = bits.Read(4);
  f.intra_dc_precision = bits.Read(2);
  f.picture_structure = bits.Read(2);
  f.top_field_first = bits.Read(1);
  f.frame_pred_frame_dct = bits.Read(1);
  f.concealment_motion_vectors = bits.Read(1);
  f.q_scale_type = bits.Read(1);
  f.intra_vlc_format = bits.Read(1);
  f.alternate_scan = bits.Read(1);
  f.repeat_first_field = bits.Read(1);
  f.chroma_420_type = bits.Read(1);
  f.progressive_frame = bits.Read(1);
  // The flag is the last bit of the 34-bit fixed part; PictureCodingBytes has asked for 7 bytes if
  // it is set.
  if ((f.composite_display_flag = bits.Read(1)) != 0) {
    f.v_axis = bits.Read(1);
    f.field_sequence = bits.Read(3);
    f.sub_carrier = bits.Read(1);
    f.burst_amplitude = bits.Read(7);
    f.sub_carrier_phase = bits.Read(8);
  }
  // How many frame centre offsets a picture display extension of this picture carries.
  const bool repeat = f.repeat_first_field != 0;
  // In an interlaced sequence the count is that of fields shown: 1 for a field picture, 2 for a
  // frame (structure 3), 3 for a frame with a repeated field. In a progressive one it is that of
  // frames shown: 1, or with the repeat flag 2 or 3 by top_field_first. The result is at least 1,
  // which leaves 0 free to mean that no such extension was read.
  if (progressiveSequence_ == 0)
    frameCentreOffsets_ = f.picture_structure != 3 ? 1 : repeat ? 3 : 2;
  else frameCentreOffsets_ = !repeat ? 1 : f.top_field_first != 0 ? 3 : 2;
}

// The fields take 50 bits of the 7 bytes gathered; the skipped single bits are markers ahead of
// the two 15-bit offsets.
void VideoEsParser::ReadPictureSpatialScalableExtension() {
  PictureSpatialScalableExtensionInfo& f = pictureSpatial_.fields;
  GatheredHeaderBits bits(header_.data(), header_.size());
  bits.Skip(4);
  f.lower_layer_temporal_reference = bits.Read(10);
  bits.Skip(1);
  f.lower_layer_horizontal_offset = bits.Read(15);
  bits.Skip(1);
  f.lower_layer_vertical_offset = bits.Read(15);
  f.spatial_temporal_weight_code_table_index = bits.Read(2);
  f.lower_layer_progressive_frame = bits.Read(1);
  f.lower_layer_deinterlaced_field_select = bits.Read(1);
}

// Reads 27 bits of the 4 bytes gathered, with a marker between the two temporal references.
void VideoEsParser::ReadPictureTemporalScalableExtension() {
  PictureTemporalScalableExtensionInfo& f = pictureTemporal_.fields;
  GatheredHeaderBits bits(header_.data(), header_.size());
  bits.Skip(4);
  f.reference_select_code = bits.Read(2);
  f.forward_temporal_reference = bits.Read(10);
  bits.Skip(1);
  f.backward_temporal_reference = bits.Read(10);
}

}  // namespace kalem
