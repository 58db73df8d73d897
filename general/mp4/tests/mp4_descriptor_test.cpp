// Descriptor sizes, sync-layer presets, and object-descriptor commands rewritten to
// their file form and back; cut and oversized input is refused without reading outside.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "general/mp4/mp4_descriptor.h"

namespace {

using mp4::Bytes;

struct SizeCase {
  const char* name;
  uint32_t size;
  int sizeBytes;
  Bytes header;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class DescriptorSize : public testing::TestWithParam<SizeCase> {};

TEST_P(DescriptorSize, HeaderBytesAndReadBack) {
  const SizeCase& c = GetParam();
  mp4::ByteWriter out;
  mp4::PutDescriptorHeader(out, 0x05, c.size, c.sizeBytes);
  EXPECT_EQ(c.header, out.Data());
  out.Zeros(c.size);
  mp4::ByteReader in(out.Data().data(), out.Size());
  mp4::DescriptorView view;
  ASSERT_TRUE(mp4::ReadDescriptor(in, &view));
  EXPECT_EQ(c.size, view.size);
  EXPECT_EQ(out.Size(), view.total);
}

INSTANTIATE_TEST_SUITE_P(Cases, DescriptorSize,
                         testing::Values(SizeCase{"Zero", 0, 0, {0x05, 0x00}},
                                         SizeCase{"OneByteMax", 127, 0, {0x05, 0x7F}},
                                         SizeCase{"TwoBytes", 128, 0, {0x05, 0x81, 0x00}},
                                         SizeCase{
                                             "FourForced", 3, 4, {0x05, 0x80, 0x80, 0x80, 0x03}},
                                         SizeCase{"ThreeForced", 300, 3, {0x05, 0x80, 0x82, 0x2C}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Descriptor, SLConfigPresets) {
  mp4::SLConfig sl;
  EXPECT_FALSE(mp4::SLConfigForPreset(0, &sl));
  ASSERT_TRUE(mp4::SLConfigForPreset(2, &sl));
  EXPECT_EQ((Bytes{0x06, 0x01, 0x02}), mp4::EncodeSLConfig(sl));
  ASSERT_TRUE(mp4::SLConfigForPreset(1000, &sl));
  EXPECT_EQ(
      (Bytes{0x06, 0x10, 0x00, 0xA4, 0, 0, 0x03, 0xE8, 0, 0, 0x03, 0xE8, 28, 0, 0, 0, 0x00, 0x03}),
      mp4::EncodeSLConfig(sl));
  ASSERT_TRUE(mp4::SLConfigForPreset(1001, &sl));
  const Bytes b1001 = mp4::EncodeSLConfig(sl);
  EXPECT_EQ(0x24, b1001[3]);  // random access and time stamps
  EXPECT_EQ(32, b1001[12]);
  EXPECT_EQ(0x03, b1001[16]);  // sequence number length 6 in bits 11-7
  EXPECT_EQ(0x03, b1001[17]);
  ASSERT_TRUE(mp4::SLConfigForPreset(1004, &sl));
  EXPECT_EQ(0x44, mp4::EncodeSLConfig(sl)[3]);  // end flag and time stamps
}

TEST(Descriptor, EsDescriptorLayout) {
  mp4::EsDescriptor es;
  es.esId = 201;
  es.dependsOnEsId = 7;
  es.decoder = {0x20, 4, false, 0x1234, 1000000, 500000, {0xAA, 0xBB}};
  mp4::SLConfigForPreset(2, &es.sl);
  const Bytes bytes = mp4::EncodeEsDescriptor(es);
  const Bytes expected = {0x03, 30,   0x00, 0xC9, 0x80, 0x00, 0x07, 0x04, 20,   0x20, 0x11,
                          0x00, 0x12, 0x34, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x07, 0xA1, 0x20,
                          0x05, 0x80, 0x80, 0x80, 0x02, 0xAA, 0xBB, 0x06, 0x01, 0x02};
  EXPECT_EQ(expected, bytes);
}

// An OD update holding one object descriptor with two ES_Descriptors and a language
// descriptor, then an ES_DescriptorUpdate and a command that is only copied.
Bytes StreamFormCommands(const std::map<uint16_t, Bytes>& es) {
  mp4::ByteWriter od;
  od.U16(20 << 6 | 0x1F);
  od.Append(es.at(201));
  od.Append(es.at(101));
  mp4::PutDescriptor(od, 0x0A, {'e', 'n', 'g'});
  mp4::ByteWriter update;
  mp4::PutDescriptor(update, mp4::kObjectDescriptorTag, od.Data());
  mp4::ByteWriter esUpdate;
  esUpdate.U16(20 << 6 | 0x3F);
  esUpdate.Append(es.at(101));
  mp4::ByteWriter out;
  mp4::PutDescriptor(out, mp4::kObjectDescriptorUpdate, update.Data());
  mp4::PutDescriptor(out, mp4::kEsDescriptorUpdate, esUpdate.Data());
  mp4::PutDescriptor(out, 0x02, {0x12, 0x34});  // an OD remove command
  return out.Data();
}

std::map<uint16_t, Bytes> EsDescriptors() {
  std::map<uint16_t, Bytes> es;
  for (uint16_t id : {201, 101}) {
    mp4::EsDescriptor d;
    d.esId = id;
    d.decoder = {
        uint8_t(id == 201 ? 0x20 : 0x40), uint8_t(id == 201 ? 4 : 5), false, 100, 0, 0, {}};
    mp4::SLConfigForPreset(id == 201 ? 1004 : 1003, &d.sl);
    es[id] = mp4::EncodeEsDescriptor(d);
  }
  return es;
}

TEST(OdCommands, FileFormAndBack) {
  const auto es = EsDescriptors();
  const Bytes stream = StreamFormCommands(es);
  const std::vector<uint16_t> refs = {201, 101};  // the 'mpod' order
  Bytes file;
  ASSERT_TRUE(mp4::RewriteOdCommands(
      stream.data(), stream.size(), mp4::OdForm::kFile,
      [&](const mp4::DescriptorView& d, mp4::ByteWriter& out) {
        uint16_t id = 0;
        if (!mp4::LeadingId(d, &id)) return false;
        const auto it = std::find(refs.begin(), refs.end(), id);
        if (it == refs.end()) return false;
        mp4::ByteWriter ref;
        ref.U16(uint32_t(it - refs.begin() + 1));
        mp4::PutDescriptor(out, mp4::kEsIdRefTag, ref.Data());
        return true;
      },
      &file));
  // MP4_OD_Tag 0x11 in the file.
  const Bytes expectedFile = {0x01, 17,   0x11, 15,   0x05, 0x1F, 0x0F, 2,    0x00, 0x01, 0x0F,
                              2,    0x00, 0x02, 0x0A, 3,    'e',  'n',  'g',  0x03, 6,    0x05,
                              0x3F, 0x0F, 2,    0x00, 0x02, 0x02, 2,    0x12, 0x34};
  EXPECT_EQ(expectedFile, file);

  Bytes back;
  ASSERT_TRUE(mp4::RewriteOdCommands(
      file.data(), file.size(), mp4::OdForm::kStream,
      [&](const mp4::DescriptorView& d, mp4::ByteWriter& out) {
        uint16_t index = 0;
        if (!mp4::LeadingId(d, &index) || index == 0 || index > refs.size()) return false;
        out.Append(es.at(refs[index - 1]));
        return true;
      },
      &back));
  EXPECT_EQ(stream, back);
}

// Every cut of a valid command, and sizes that claim more than there is, are refused;
// the copies on the heap let ASan see any read past them.
TEST(OdCommands, CutAndOversizedInputIsRefused) {
  const auto es = EsDescriptors();
  const Bytes stream = StreamFormCommands(es);
  const auto keep = [](const mp4::DescriptorView& d, mp4::ByteWriter& out) {
    out.Append(d.start, d.total);
    return true;
  };
  Bytes out;
  for (size_t cut = 1; cut < stream.size(); ++cut) {
    auto copy = std::make_unique<uint8_t[]>(cut);
    std::copy(stream.begin(), stream.begin() + cut, copy.get());
    mp4::RewriteOdCommands(copy.get(), cut, mp4::OdForm::kFile, keep, &out);
  }
  const Bytes cases[] = {
      {0x01, 0x7F, 0x10},                    // command larger than the unit
      {0x01, 0x80, 0x80, 0x80, 0x80, 0x01},  // size of five bytes
      {0x01, 0x03, 0x01, 0x05, 0x00},        // OD larger than its command
      {0x01, 0x02, 0x01, 0x00},              // OD shorter than its id
      {0x03, 0x01, 0x00},                    // ES update without its id
      {0x01, 0x04, 0x02, 0x02, 0x00, 0x4F},  // IOD without its profiles
  };
  for (const Bytes& c : cases) {
    auto copy = std::make_unique<uint8_t[]>(c.size());
    std::copy(c.begin(), c.end(), copy.get());
    EXPECT_FALSE(mp4::RewriteOdCommands(copy.get(), c.size(), mp4::OdForm::kFile, keep, &out))
        << testing::PrintToString(c);
  }
}

}  // namespace
