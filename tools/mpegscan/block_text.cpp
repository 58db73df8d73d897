/*
 * Turns one parsed header record into one line of text. DescribeBlock writes the header's name and
 * position, then adds what BlockFields returns. BlockFields picks the record type from the block's
 * id, views the block as that type and passes its values on to be formatted. Formatted text goes
 * through Fields, so its length limit holds for the whole listing. The functions share no state,
 * so blocks can be described in any order.
 */
#include "block_text.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "kalemspl/parser/audio_frame_info.h"
#include "kalemspl/parser/multiplex_info.h"
#include "kalemspl/parser/ts_info.h"
#include "kalemspl/parser/video_header_info.h"

namespace mpegscan {

namespace {

using namespace kalem;

// The attribute lets GCC and Clang check the arguments against the format: parameter 1 is the
// format, and the values start at parameter 2. It sits on a separate declaration because GCC does
// not accept it in this place on a definition.
std::string Fields(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Fields(const char* format, ...) {
  char text[256];
  va_list arguments;
  va_start(arguments, format);
  // Writes at most 255 characters and a terminator; longer text is cut off without notice, so a
  // format that grows must still fit.
  std::vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  // The std::string copies the characters before the local buffer goes out of scope.
  return text;
}

std::string MpegAudioFields(const MpegAudioFrameInfo& f) {
  // Index 3 stands for ADTS AAC here and has its own set of fields. The other indexes count layers
  // from zero, so index 1 prints "layer=2", which the test expects for an mp2 file.
  if (f.layer_index == 3)
    return Fields("adts id=%u profile=%u rate=%u channels=%u bit_rate=%u frame_size=%u", f.id,
                  f.aac_profile, f.sampling_frequency, f.channel_configuration, f.bit_rate,
                  f.frame_size);
  return Fields("layer=%u id=%u rate=%u bit_rate=%u mode=%u samples=%u frame_size=%u",
                f.layer_index + 1, f.id, f.sampling_frequency, f.bit_rate, f.mode,
                f.samples_per_frame, f.frame_size);
}

std::string Ac3Fields(const Ac3FrameInfo& f) {
  return Fields("rate=%u bit_rate=%u acmod=%u lfeon=%u bsid=%u frame_size=%u", f.sampling_frequency,
                f.bit_rate, f.acmod, f.lfeon, f.bsid, f.frame_size);
}

std::string SequenceFields(const SequenceHeaderInfo& f) {
  // The two matrix flags are printed side by side, intra first: "matrices=10" means that only the
  // intra matrix is loaded.
  return Fields("size=%ux%u aspect=%u frame_rate_code=%u bit_rate_value=%u vbv=%u matrices=%u%u",
                f.horizontal_size, f.vertical_size, f.aspect_ratio_information, f.frame_rate_code,
                f.bit_rate_value, f.vbv_buffer_size_value, f.load_intra_quantiser_matrix,
                f.load_non_intra_quantiser_matrix);
}

std::string GroupFields(const GroupOfPicturesInfo& f) {
  // The number after the point counts pictures, not hundredths of a second: 1, 2, 3 and 4 give
  // "01:02:03.04".
  return Fields("time_code=%02u:%02u:%02u.%02u closed=%u broken=%u", f.time_code_hours,
                f.time_code_minutes, f.time_code_seconds, f.time_code_pictures, f.closed_gop,
                f.broken_link);
}

std::string PictureFields(const PictureHeaderInfo& f) {
  // The coding type is the index into this string: 1 gives I, 2 P, 3 B and 4 D, while 0 and 5 to 7
  // give a question mark. The mask keeps the index within the eight characters whatever the field
  // holds.
  static const char kTypes[] = "?IPBD???";
  return Fields("temporal_reference=%u type=%c", f.temporal_reference,
                kTypes[f.picture_coding_type & 7]);
}

std::string SequenceExtensionFields(const SequenceExtensionInfo& f) {
  return Fields("profile_level=%u progressive=%u chroma=%u low_delay=%u rate_extension=%u/%u",
                f.profile_and_level_indication, f.progressive_sequence, f.chroma_format,
                f.low_delay, f.frame_rate_extension_n, f.frame_rate_extension_d);
}

std::string PictureCodingFields(const PictureCodingExtensionInfo& f) {
  return Fields("structure=%u top_field_first=%u repeat_first_field=%u progressive_frame=%u",
                f.picture_structure, f.top_field_first, f.repeat_first_field, f.progressive_frame);
}

std::string DisplayFields(const SequenceDisplayExtensionInfo& f) {
  return Fields("video_format=%u display=%ux%u", f.video_format, f.display_horizontal_size,
                f.display_vertical_size);
}

std::string PacketFields(const ParserInfoBlock& block) {
  const PacketFacts facts = FactsOf(block);
  // A negative pts counts as no time stamp and its field is left out; a pts of 0 is still printed.
  if (facts.pts < 0) return Fields("stream=0x%02X", facts.stream_id);
  return Fields("stream=0x%02X pts=%" PRId64, facts.stream_id, facts.pts);
}

// The block's id alone decides which type As is given, so each case label must be paired with the
// record type of that id. A new header needs a case here for its fields and one in BlockName for
// its name.
std::string BlockFields(const ParserInfoBlock& block) {
  switch (block.id) {
    case kPackHeaderId: {
      const auto& f = block.As<PackHeaderInfo>();
      return Fields("scr=%" PRIu64 " mux_rate=%u", f.scr, f.mux_rate);
    }
    case kSystemHeaderId: {
      const auto& f = block.As<SystemHeaderInfo>();
      return Fields("audio_bound=%u video_bound=%u streams=%u", f.audio_bound, f.video_bound,
                    f.entry_count);
    }
    // Both kinds of packet header share one path, since FactsOf takes the block itself and returns
    // the same facts for either.
    case kPesHeaderId:
    case kPacketHeaderId:
      return PacketFields(block);
    case kTsPacketHeaderId: {
      const auto& f = block.As<TsPacketHeaderInfo>();
      return Fields("pid=0x%04X start=%u adaptation_field_control=%u continuity_counter=%u", f.pid,
                    f.payload_unit_start_indicator, f.adaptation_field_control,
                    f.continuity_counter);
    }
    case kAssociationSectionId: {
      const auto& f = block.As<PatSectionInfo>();
      // Section numbers start at 0, so a table held in a single section prints "section=0/0".
      return Fields("version=%u section=%u/%u programs=%d", f.version_number, f.section_number,
                    f.last_section_number, f.current.program_count);
    }
    case kMapSectionId: {
      const auto& f = block.As<PmtSectionInfo>();
      return Fields("program=%u pcr_pid=0x%04X streams=%d", f.program_number, f.pcr_pid,
                    f.streams.stream_count);
    }
    case kPrivateSectionId:
      return Fields("pid=0x%04X", block.As<PrivateSectionInfo>().pid);
    case kMpegAudioFrameId:
      return MpegAudioFields(block.As<MpegAudioFrameInfo>());
    case kAc3FrameId:
      return Ac3Fields(block.As<Ac3FrameInfo>());
    case kLpcmAudioId: {
      const auto& f = block.As<LpcmAudioInfo>();
      return Fields("rate=%u bits=%u channels=%u", f.sampling_frequency, f.bits_per_sample,
                    f.channels);
    }
    case kSequenceHeaderId:
      return SequenceFields(block.As<SequenceHeaderInfo>());
    case kGroupOfPicturesId:
      return GroupFields(block.As<GroupOfPicturesInfo>());
    case kPictureHeaderId:
      return PictureFields(block.As<PictureHeaderInfo>());
    case kSequenceExtensionId:
      return SequenceExtensionFields(block.As<SequenceExtensionInfo>());
    case kSequenceDisplayExtensionId:
      return DisplayFields(block.As<SequenceDisplayExtensionInfo>());
    case kPictureCodingExtensionId:
      return PictureCodingFields(block.As<PictureCodingExtensionInfo>());
    // Ids that have a name but no fields to show, such as kSequenceEndId, end here; the empty
    // string tells DescribeBlock to stop after the position.
    default:
      return "";
  }
}

}  // namespace

// Returns string literals, so the caller frees nothing and the pointer stays valid. An id without
// a case gives "block", never null, which keeps the result fit for a %s. The scan also uses these
// names for the header that opened a unit, and the tests match them literally.
const char* BlockName(uint32_t id) {
  switch (id) {
    case kAc3FrameId:
      return "ac3_frame";
    case kMpegAudioFrameId:
      return "mpeg_audio_frame";
    case kLpcmAudioId:
      return "lpcm_audio";
    case kSequenceHeaderId:
      return "sequence_header";
    case kGroupOfPicturesId:
      return "group_of_pictures";
    case kPictureHeaderId:
      return "picture";
    case kSequenceDisplayExtensionId:
      return "sequence_display_extension";
    case kSequenceScalableExtensionId:
      return "sequence_scalable_extension";
    case kSequenceExtensionId:
      return "sequence_extension";
    case kPictureCodingExtensionId:
      return "picture_coding_extension";
    case kQuantMatrixExtensionId:
      return "quant_matrix_extension";
    case kCopyrightExtensionId:
      return "copyright_extension";
    case kPictureDisplayExtensionId:
      return "picture_display_extension";
    case kPictureSpatialScalableExtensionId:
      return "picture_spatial_scalable_extension";
    case kPictureTemporalScalableExtensionId:
      return "picture_temporal_scalable_extension";
    case kSequenceEndId:
      return "sequence_end";
    case kPackHeaderId:
      return "pack_header";
    case kSystemHeaderId:
      return "system_header";
    case kPesHeaderId:
      return "pes_header";
    case kPacketHeaderId:
      return "packet_header";
    case kProgramEndId:
      return "program_end";
    case kTsPacketHeaderId:
      return "transport_packet";
    case kAssociationSectionId:
      return "program_association_section";
    case kAccessSectionId:
      return "conditional_access_section";
    case kMapSectionId:
      return "program_map_section";
    case kPrivateSectionId:
      return "private_section";
    default:
      return "block";
  }
}

std::string DescribeBlock(const ParserInfoBlock& block) {
  // Name and position are formatted apart from the fields, so they take nothing from the 255
  // characters the fields may use.
  std::string line = Fields("%s at %" PRId64, BlockName(block.id), block.position);
  const std::string fields = BlockFields(block);
  // The colon appears only when fields follow: "mpeg_audio_frame at 0: layer=2 ..." but
  // "sequence_end at 5000". The line has no newline; the printer adds it.
  if (!fields.empty()) line += ": " + fields;
  return line;
}

}  // namespace mpegscan
