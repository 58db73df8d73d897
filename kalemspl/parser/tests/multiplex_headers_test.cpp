// The demultiplexers' headers on hand-made bytes: the probes' decisions, headers cut
// at every byte, skipped packets, the program end, and the multiplex tracker's and
// detector's edges.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalemspl/parser/internal/multiplex_parser.h"
#include "kalemspl/parser/tests/parser_test_helpers.h"

namespace kalem::test {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs with SCR 0 and mux_rate 1000 (MPEG-2 with `stuffing` bytes).
Bytes Mpeg1Pack() {
  return {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x07, 0xD1};
}
Bytes Mpeg2Pack(int stuffing) {
  const uint8_t head[] = {
      0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
      0x00, 0x04, 0x01, 0x00, 0x0F, 0xA3, static_cast<uint8_t>(0xF8 | stuffing)};
  Bytes pack(sizeof head + static_cast<size_t>(stuffing), 0xFF);
  std::copy(std::begin(head), std::end(head), pack.begin());
  return pack;
}
// audio_bound 1, video_bound 1, one entry.
Bytes SystemHeader(uint8_t audioBound, uint8_t videoBound) {
  return {0x00,
          0x00,
          0x01,
          0xBB,
          0x00,
          0x09,
          0x80,
          0x01,
          0x01,
          static_cast<uint8_t>(audioBound << 2),
          static_cast<uint8_t>(0xE0 | videoBound),
          0xFF,
          0xE0,
          0xE0,
          0xE6};
}
// A packet of `id` with the given header bytes after the length and `payload` bytes.
Bytes Packet(uint8_t id, Bytes header, size_t payload) {
  const size_t length = header.size() + payload;
  Bytes packet = {
      0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  packet.insert(packet.end(), header.begin(), header.end());
  packet.insert(packet.end(), payload, 0x55);
  return packet;
}
// PTS 0x1_2345_6789 in the five-byte form with prefix `prefix`.
Bytes Stamp(uint8_t prefix) {
  return {static_cast<uint8_t>(prefix << 4 | 0x03), 0x1A, 0x2B, 0x3C, 0xF3};
}
constexpr uint64_t kStampValue =
    (1ULL << 30) | (0x1AULL << 22) | (0x15ULL << 15) | (0x3CULL << 7) | 0x79;

TEST(MultiplexProbes, TellTheKindsApart) {
  const Bytes mpeg2Pes = Join({{0x84, 0x80, 0x05}, Stamp(2)});
  const struct {
    std::string name;
    Bytes bytes;
    // The type each probe gives, 0 for a refusal; the PES probe also takes MPEG-1
    // packets with a time stamp (the manager tries it after the pack probes).
    uint32_t system, program, pes;
  } cases[] = {
      {"system stream", Join({Mpeg1Pack(), SystemHeader(1, 1), Packet(0xE0, Stamp(2), 4)}), 1, 0,
       6},
      {"second system header first",
       Join({Mpeg1Pack(), SystemHeader(0, 1), Mpeg1Pack(), SystemHeader(1, 0),
             Packet(0xC0, Stamp(2), 4)}),
       3, 0, 7},
      {"MPEG-2 pack after MPEG-1 packs",
       Join({Mpeg1Pack(), Packet(0xE0, Stamp(2), 4), Mpeg2Pack(0), Packet(0xE0, mpeg2Pes, 4)}), 1,
       8, 6},
      {"MPEG-2 pack first", Join({Mpeg2Pack(2), Packet(0xE0, mpeg2Pes, 4)}), 0, 8, 6},
      {"audio PES", Packet(0xC0, mpeg2Pes, 4), 0, 0, 7},
      {"PES with PTS only", Packet(0xE0, Stamp(2), 4), 0, 0, 6},
      {"PES with an STD field", Packet(0xE0, Join({{0x60, 0x00}, Stamp(2)}), 4), 0, 0, 0},
      {"PES header cut by the end", Bytes{0x00, 0x00, 0x01, 0xE0, 0x00, 0x10, 0xFF}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t type = 99;
    SystemStreamParser system(0, 0);
    EXPECT_EQ(system.Probe(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &type) == 0,
              c.system != 0);
    EXPECT_EQ(type, c.system);
    ProgramStreamParser program(0, 0);
    EXPECT_EQ(program.Probe(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &type) == 0,
              c.program != 0);
    EXPECT_EQ(type, c.program);
    PesStreamParser pes(0, 0);
    EXPECT_EQ(pes.Probe(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &type) == 0,
              c.pes != 0);
    EXPECT_EQ(type, c.pes);
  }
}

template <class Parser>
void ExpectSameBlocksInAnyPieces(const Bytes& stream) {
  Ref<Parser> parser = MakeRef<Parser>(0, 0);
  const ParseRun whole = RunParser(*parser, stream, stream.size());
  ASSERT_EQ(whole.error, 0u);
  for (size_t piece = 1; piece < 8; ++piece) {
    Ref<Parser> cut = MakeRef<Parser>(0, 0);
    const ParseRun run = RunParser(*cut, stream, piece);
    ASSERT_EQ(run.blocks.size(), whole.blocks.size()) << piece;
    for (size_t i = 0; i < run.blocks.size(); ++i) {
      EXPECT_EQ(run.blocks[i].id, whole.blocks[i].id);
      EXPECT_EQ(run.blocks[i].position, whole.blocks[i].position);
      EXPECT_TRUE(run.blocks[i].data == whole.blocks[i].data) << piece << " block " << i;
    }
  }
}

// An MPEG-2 pack with 7 stuffing bytes, a system header, a PES header with PTS, DTS,
// ESCR and ES_rate, padding and private stream 2 packets skipped whole, and a private
// stream 1 packet whose header is read and whose payload (a fake start code) is skipped.
TEST(ProgramStreamHeaders, ReadTheSameInAnyPieces) {
  const Bytes fields = Join({{0x80, 0xF0, 0x13},
                             Stamp(3),
                             Stamp(1),
                             {0x04, 0x00, 0x04, 0x00, 0x04, 0x01},
                             {0x80, 0x03, 0xE9}});
  const Bytes stream =
      Join({Mpeg2Pack(7), SystemHeader(1, 1), Packet(0xE0, fields, 6), Packet(0xBE, {}, 9),
            Packet(0xBF, {0x00, 0x00, 0x01, 0xBA}, 3),
            Packet(0xBD, Join({{0x80, 0x80, 0x05}, Stamp(2), {0x00, 0x00, 0x01, 0xB9}}), 0),
            Mpeg2Pack(0)});
  ExpectSameBlocksInAnyPieces<ProgramStreamParser>(stream);

  Ref<ProgramStreamParser> parser = MakeRef<ProgramStreamParser>(0, 0);
  const ParseRun run = RunParser(*parser, stream, stream.size());
  ASSERT_EQ(run.blocks.size(), 7u);
  EXPECT_EQ(run.blocks[0].As<PackHeaderInfo>().stuffing_length, 7u);
  EXPECT_EQ(run.blocks[0].As<PackHeaderInfo>().mux_rate, 1000u);
  EXPECT_EQ(run.blocks[1].As<SystemHeaderInfo>().entry_count, 1u);
  const auto pes = run.blocks[2].As<PesHeaderInfo>();
  EXPECT_EQ(pes.pts_dts_flags, 3u);
  EXPECT_EQ(pes.pts, kStampValue);
  EXPECT_EQ(pes.dts, kStampValue);
  EXPECT_EQ(pes.escr_base, 0u);
  EXPECT_EQ(pes.es_rate, 500u);
  EXPECT_EQ(pes.bytes_to_come, 6);
  EXPECT_EQ(run.blocks[3].As<PesHeaderInfo>().stream_id, 0xBEu);
  EXPECT_EQ(run.blocks[4].As<PesHeaderInfo>().stream_id, 0xBFu);
  EXPECT_EQ(run.blocks[5].As<PesHeaderInfo>().stream_id, 0xBDu);
  EXPECT_EQ(run.blocks[6].id, kPackHeaderId);  // nothing inside a skipped payload was read
  EXPECT_EQ(parser->GetStreamCount(), 1);
}

// A PES header with every optional part, its header_data_length exact: trick mode,
// copy info, CRC and the extension with private data, a pack field, the sequence
// counter, the P-STD buffer and a second extension; the payload after it is intact.
TEST(ProgramStreamHeaders, EveryOptionalPesField) {
  Bytes optional = Join({Stamp(3),
                         Stamp(1),
                         {0x04, 0x00, 0x04, 0x00, 0x04, 0x01},
                         {0x80, 0x03, 0xE9},
                         {0x15, 0xAA, 0x12, 0x34, 0xFF}});
  for (uint8_t i = 0; i < 16; ++i) optional.push_back(static_cast<uint8_t>(0xA0 + i));
  optional = Join({optional, {0x02, 0x77, 0x77, 0xD5, 0xE1, 0x6A, 0xBC, 0x83, 0x01, 0x02, 0x03}});
  const Bytes header = Join({{0x80, 0xFF, static_cast<uint8_t>(optional.size())}, optional});
  const Bytes stream = Join({Mpeg2Pack(0), Packet(0xE0, header, 4), Mpeg2Pack(0)});
  ExpectSameBlocksInAnyPieces<ProgramStreamParser>(stream);

  Ref<ProgramStreamParser> parser = MakeRef<ProgramStreamParser>(0, 0);
  const ParseRun run = RunParser(*parser, stream, stream.size());
  ASSERT_EQ(run.blocks.size(), 3u);
  const auto f = run.blocks[1].As<PesHeaderInfo>();
  EXPECT_EQ(f.header_data_length, 51u);
  EXPECT_EQ(f.dts, kStampValue);
  EXPECT_EQ(f.es_rate, 500u);
  const struct {
    const char* name;
    uint32_t value, expected;
  } fields[] = {
      {"trick_mode_control", f.trick_mode_control, 0},
      {"field_id", f.field_id, 2},
      {"intra_slice_refresh", f.intra_slice_refresh, 1},
      {"frequency_truncation", f.frequency_truncation, 1},
      {"additional_copy_info", f.additional_copy_info, 0x2A},
      {"previous_pes_packet_crc", f.previous_pes_packet_crc, 0x1234},
      {"pes_private_data_flag", f.pes_private_data_flag, 1},
      {"pes_private_data[15]", f.pes_private_data[15], 0xAF},
      {"pack_field_length", f.pack_field_length, 2},
      {"program_packet_sequence_counter", f.program_packet_sequence_counter, 0x55},
      {"mpeg1_mpeg2_identifier", f.mpeg1_mpeg2_identifier, 1},
      {"original_stuff_length", f.original_stuff_length, 0x21},
      {"p_std_buffer_scale", f.p_std_buffer_scale, 1},
      {"p_std_buffer_size", f.p_std_buffer_size, 0x0ABC},
      {"pes_extension_field_length", f.pes_extension_field_length, 3},
  };
  for (const auto& field : fields) EXPECT_EQ(field.value, field.expected) << field.name;
  EXPECT_EQ(run.blocks[2].id, kPackHeaderId);
}

// MPEG-1 packets: stuffing, an STD field, PTS only (DTS kept), both, and none (both kept).
TEST(SystemStreamHeaders, ReadTheSameInAnyPiecesAndKeepOldStamps) {
  const Bytes stream = Join({Mpeg1Pack(),
                             SystemHeader(1, 1),
                             Packet(0xC0, Join({{0xFF, 0xFF, 0x40, 0x20}, Stamp(3), Stamp(1)}), 4),
                             Packet(0xC0, Stamp(2), 4),
                             Packet(0xC0, {0x0F}, 4),
                             {0x00, 0x00, 0x01, 0xB9}});
  ExpectSameBlocksInAnyPieces<SystemStreamParser>(stream);

  Ref<SystemStreamParser> parser = MakeRef<SystemStreamParser>(0, 0);
  const ParseRun run = RunParser(*parser, stream, stream.size());
  ASSERT_EQ(run.blocks.size(), 6u);
  const auto first = run.blocks[2].As<PacketHeaderInfo>();
  EXPECT_EQ(first.std_flag, 1u);
  EXPECT_EQ(first.std_buffer_size, 32u);
  EXPECT_EQ(first.time_stamp_code, 3u);
  const auto none = run.blocks[4].As<PacketHeaderInfo>();
  EXPECT_EQ(none.time_stamp_code, 0u);
  EXPECT_EQ(none.pts, kStampValue);
  EXPECT_EQ(none.dts, kStampValue);
  EXPECT_EQ(run.blocks[5].id, kProgramEndId);
  EXPECT_TRUE(parser->IsStopped());
  EXPECT_EQ(parser->GetStreamCount(), 1);
}

// With the switch on, a pack whose clock is ahead of its place at the mux rate moves
// the next packet's time by the difference.
TEST(PackClockCorrection, ShiftsTheNextPacketTime) {
  Ref<AudioPacketHeaderParser> tracker = MakeRef<AudioPacketHeaderParser>();
  tracker->SetScrCorrection(true);
  PackHeaderBlock pack;
  pack.fields.mux_rate = 1000;
  pack.head.position = 0;
  ASSERT_EQ(tracker->DispatchInfoBlock(&pack.head), kParseOk);
  pack.fields.scr = 5000;
  pack.head.position = 2000;  // 3600 ticks at 1000 x 50 bytes per second
  ASSERT_EQ(tracker->DispatchInfoBlock(&pack.head), kParseOk);
  PesHeaderBlock packet;
  packet.fields.stream_id = 0xC0;
  packet.fields.pts_dts_flags = 2;
  packet.fields.pts = 9000;
  packet.head.position = 2014;
  ASSERT_EQ(tracker->DispatchInfoBlock(&packet.head), kParseOk);
  MpegAudioFrameBlock frame;
  frame.fields.sampling_frequency = 48000;
  frame.fields.samples_per_frame = 1152;
  frame.fields.frame_size = 576;
  frame.head.position = 2030;
  ASSERT_EQ(tracker->DispatchInfoBlock(&frame.head), kParseOk);
  ASSERT_TRUE(tracker->IsActive());
  EXPECT_EQ(tracker->GetTimingRecord()->pts, 9000 + 1400);
}

// Without a system header the multiplex detector and tracker decide a second into
// the stream, with the streams found by then.
TEST(MultiplexWithoutSystemHeader, DecidesASecondIn) {
  Ref<MultiplexStreamDetector> detector = MakeRef<MultiplexStreamDetector>(0, 0);
  PackHeaderBlock pack;
  pack.fields.scr = 1000;
  ASSERT_EQ(detector->DispatchInfoBlock(&pack.head), kParseOk);
  pack.fields.scr = 91000;
  ASSERT_EQ(detector->DispatchInfoBlock(&pack.head), kParseOk);
  EXPECT_FALSE(detector->IsDone());
  pack.fields.scr = 91001;
  ASSERT_EQ(detector->DispatchInfoBlock(&pack.head), kParseOk);
  EXPECT_TRUE(detector->IsDone());
  uint32_t type = 99;
  EXPECT_EQ(detector->GetStreamType(&type), kParseOk);
  EXPECT_EQ(type, 0u);

  Ref<MultiplexPacketHeaderParser> tracker = MakeRef<MultiplexPacketHeaderParser>();
  ASSERT_NE(tracker->TrackerFor(0xE0, false), nullptr);
  pack.fields.scr = 1000;
  tracker->DispatchInfoBlock(&pack.head);
  pack.fields.scr = 92000;
  tracker->DispatchInfoBlock(&pack.head);
  EXPECT_FALSE(tracker->IsActive());  // its video stream is not timed yet
}

}  // namespace
}  // namespace kalem::test
