/*
 * Encodes MPEG-4 descriptors to bytes, reads them back in place and converts object-descriptor
 * commands between their stream and file forms. The encoders build each body in a writer of its
 * own and wrap it last with PutDescriptor, since the header carries the body's size; nested
 * descriptors are thus finished from the inside out. RewriteOdCommands walks the commands with
 * ReadDescriptor and goes down through RewriteCommand and RewriteObjectDescriptor to
 * RewriteEsLevel, where the caller's replace writes the substitutes. A false at a lower level ends
 * the whole rewrite.
 */
#include "general/mp4/mp4_descriptor.h"

namespace mp4 {

namespace {

// Each size byte carries seven bits, so 127 takes one byte and 200 takes two. The limit of four
// bytes holds sizes up to 268435455.
int SizeBytesNeeded(uint32_t size) {
  int n = 1;
  while (n < 4 && (size >> (7 * n)) != 0) ++n;
  return n;
}

bool IsObjectDescriptor(uint8_t tag, OdForm from) {
  return from == OdForm::kStream ? tag == kObjectDescriptorTag || tag == kInitialObjectDescriptorTag
                                 : tag == kMp4OdTag || tag == kMp4IodTag;
}

// RewriteCommand comes this far only with tags that IsObjectDescriptor accepts, so the default
// stands for kMp4IodTag alone.
uint8_t TranslatedOdTag(uint8_t tag) {
  switch (tag) {
    case kObjectDescriptorTag:
      return kMp4OdTag;
    case kInitialObjectDescriptorTag:
      return kMp4IodTag;
    case kMp4OdTag:
      return kObjectDescriptorTag;
    default:
      return kInitialObjectDescriptorTag;
  }
}

// The descriptors of a body from its current position on: those of the replaced tag
// through replace, the others copied.
bool RewriteEsLevel(ByteReader& in, uint8_t replacedTag, const EsReplacer& replace,
                    ByteWriter& out) {
  while (in.Left() > 0) {
    DescriptorView d;
    if (!ReadDescriptor(in, &d)) return false;
    if (d.tag != replacedTag) {
      // The start and total of the view span the header too, so a copied descriptor keeps its size
      // bytes just as they were coded.
      out.Append(d.start, d.total);
    } else if (!replace(d, out)) {
      return false;
    }
  }
  return true;
}

bool RewriteObjectDescriptor(const DescriptorView& od, uint8_t replacedTag,
                             const EsReplacer& replace, ByteWriter& out) {
  ByteReader in(od.body, od.size);
  const uint8_t* head = in.Skip(2);
  if (!head) return false;
  ByteWriter body;
  body.Append(head, 2);
  // Ten bits of id come first, then the URL flag, which puts it at bit 5 of the second byte.
  const bool url = (head[1] & 0x20) != 0;
  const bool initial = od.tag == kInitialObjectDescriptorTag || od.tag == kMp4IodTag;
  if (url) {
    // With a URL, neither profile bytes nor ES-level descriptors are looked for: the rest of the
    // body goes over unchanged.
    body.Append(head + 2, in.Left());
  } else {
    if (initial) {
      const uint8_t* profiles = in.Skip(5);
      if (!profiles) return false;
      body.Append(profiles, 5);
    }
    if (!RewriteEsLevel(in, replacedTag, replace, body)) return false;
  }
  // The header is written from the rebuilt body, as a replacement may be longer or shorter than
  // what it replaces.
  PutDescriptor(out, TranslatedOdTag(od.tag), body.Data());
  return true;
}

bool RewriteCommand(const DescriptorView& command, OdForm to, const EsReplacer& replace,
                    ByteWriter& out) {
  // The source form is the opposite of the target and decides what is recognised: towards kFile,
  // tags 0x01 and 0x02 are object descriptors and 0x03 goes to replace; towards kStream, 0x11 and
  // 0x10 are, and 0x0F goes to replace.
  const OdForm from = to == OdForm::kFile ? OdForm::kStream : OdForm::kFile;
  const uint8_t replacedTag = to == OdForm::kFile ? kEsDescriptorTag : kEsIdRefTag;
  ByteReader in(command.body, command.size);
  ByteWriter body;
  if (command.tag == kEsDescriptorUpdate) {
    // The object descriptor id and its padding bits lead the update.
    const uint8_t* head = in.Skip(2);
    if (!head) return false;
    body.Append(head, 2);
    if (!RewriteEsLevel(in, replacedTag, replace, body)) return false;
  } else {
    while (in.Left() > 0) {
      DescriptorView d;
      if (!ReadDescriptor(in, &d)) return false;
      if (!IsObjectDescriptor(d.tag, from)) {
        body.Append(d.start, d.total);
      } else if (!RewriteObjectDescriptor(d, replacedTag, replace, body)) {
        return false;
      }
    }
  }
  PutDescriptor(out, command.tag, body.Data());
  return true;
}

}  // namespace

// For 0, out stays untouched. The full configurations leave predefined at 0, which is what makes
// EncodeSLConfig write their fields; preset 2 sets predefined to 2 and nothing else.
bool SLConfigForPreset(int preset, SLConfig* out) {
  if (preset == 0) return false;
  *out = SLConfig{};
  if (preset != 1000 && preset != 1001 && preset != 1003 && preset != 1004) {
    out->predefined = uint8_t(preset);
    return true;
  }
  out->useTimeStamps = true;
  out->timeStampResolution = 1000;
  out->ocrResolution = 1000;
  out->timeStampLength = preset == 1000 ? 28 : 32;
  out->useAccessUnitStart = preset == 1000;
  out->useAccessUnitEnd = preset == 1003 || preset == 1004;
  out->useRandomAccessPoint = preset == 1000 || preset == 1001;
  out->auSeqNumLength = preset == 1001 ? 6 : 0;
  return true;
}

// Writes the size seven bits at a time, highest first, with 0x80 on each byte but the last. A size
// of 200 becomes 81 48, or 80 80 81 48 when sizeBytes is 4. A given sizeBytes must be large
// enough, as higher bits are not written.
void PutDescriptorHeader(ByteWriter& out, uint8_t tag, uint32_t size, int sizeBytes) {
  const int n = sizeBytes > 0 ? sizeBytes : SizeBytesNeeded(size);
  out.U8(tag);
  for (int i = n - 1; i >= 0; --i) out.U8(((size >> (7 * i)) & 0x7F) | (i > 0 ? 0x80 : 0));
}

void PutDescriptor(ByteWriter& out, uint8_t tag, const Bytes& body, int sizeBytes) {
  PutDescriptorHeader(out, tag, uint32_t(body.size()), sizeBytes);
  out.Append(body);
}

Bytes EncodeDecoderConfig(const DecoderConfig& config, int sizeBytes, int infoSizeBytes) {
  ByteWriter body;
  body.U8(config.objectTypeIndication);
  // Six bits of stream type, the upstream bit and a reserved bit that is set: stream type 5
  // without upStream gives 0x15.
  body.U8(uint32_t(config.streamType) << 2 | (config.upStream ? 2 : 0) | 1);
  body.U24(config.bufferSizeDB);
  body.U32(config.maxBitrate);
  body.U32(config.avgBitrate);
  if (!config.specificInfo.empty()) {
    PutDescriptor(body, kDecSpecificInfoTag, config.specificInfo, infoSizeBytes);
  }
  ByteWriter out;
  PutDescriptor(out, kDecoderConfigTag, body.Data(), sizeBytes);
  return out.Data();
}

Bytes EncodeSLConfig(const SLConfig& sl) {
  ByteWriter body;
  body.U8(sl.predefined);
  // A predefined value stands for all the other fields, so the body is then that single byte.
  if (sl.predefined == 0) {
    body.U8((sl.useAccessUnitStart ? 0x80 : 0) | (sl.useAccessUnitEnd ? 0x40 : 0) |
            (sl.useRandomAccessPoint ? 0x20 : 0) | (sl.useTimeStamps ? 0x04 : 0));
    body.U32(sl.timeStampResolution);
    body.U32(sl.ocrResolution);
    body.U8(sl.timeStampLength);
    body.U8(0);  // OCR length
    body.U8(0);  // AU length
    body.U8(0);  // instant bit rate length
    // degradation priority length 4, AU sequence number length 5, packet sequence
    // number length 5, two reserved bits set
    body.U16(uint32_t(sl.auSeqNumLength & 0x1F) << 7 | 0x3);
    if (!sl.useTimeStamps) body.Zeros(2 * ((sl.timeStampLength * 2 + 7) / 8));
  }
  ByteWriter out;
  PutDescriptor(out, kSLConfigTag, body.Data());
  return out.Data();
}

Bytes EncodeEsDescriptor(const EsDescriptor& es) {
  ByteWriter body;
  body.U16(es.esId);
  // The flag bits tell a reader which optional fields follow, so each has to agree with the
  // condition that writes its field below, and the fields must keep this order.
  body.U8((es.dependsOnEsId ? 0x80 : 0) | (es.url.empty() ? 0 : 0x40) | (es.ocrEsId ? 0x20 : 0) |
          (es.priority & 0x1F));
  if (es.dependsOnEsId) body.U16(es.dependsOnEsId);
  if (!es.url.empty()) {
    body.U8(uint32_t(es.url.size()));
    body.Text(es.url);
  }
  if (es.ocrEsId) body.U16(es.ocrEsId);
  body.Append(EncodeDecoderConfig(es.decoder));
  body.Append(EncodeSLConfig(es.sl));
  ByteWriter out;
  PutDescriptor(out, kEsDescriptorTag, body.Data());
  return out.Data();
}

Bytes EncodeMp4Iod(const std::array<uint8_t, 5>& profiles, const std::vector<uint32_t>& trackIds) {
  ByteWriter body;
  body.U16(1 << 6 | 0xF);  // object descriptor id 1, no URL, no inline profiles
  for (uint8_t p : profiles) body.U8(p);
  // Each track adds a small descriptor holding its 32-bit id: track 1 gives 0E 04 00 00 00 01.
  for (uint32_t id : trackIds) {
    ByteWriter inc;
    inc.U32(id);
    PutDescriptor(body, kEsIdIncTag, inc.Data());
  }
  ByteWriter out;
  PutDescriptor(out, kMp4IodTag, body.Data());
  return out.Data();
}

// The view points into the reader's bytes and copies nothing, so it is valid only as long as they
// are. For 03 81 48 and 200 bytes of body, size is 1 << 7 | 72 = 200 and total is 203.
bool ReadDescriptor(ByteReader& in, DescriptorView* out) {
  const size_t begin = in.Pos();
  const uint8_t* start = in.Skip(1);
  if (!start) return false;
  uint32_t size = 0;
  for (int i = 0;; ++i) {
    // A fifth size byte is refused; the four allowed give at most 28 bits, so the shift cannot
    // overflow.
    if (i == 4) return false;
    const uint32_t b = in.U8();
    if (!in.Ok()) return false;
    size = size << 7 | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  const uint8_t* body = in.Skip(size);
  if (!body) return false;
  *out = {start[0], body, size, start, in.Pos() - begin};
  return true;
}

// The result is built aside and moved to out only after the last command, so on false out keeps
// what it had. Empty input succeeds with an empty result.
bool RewriteOdCommands(const uint8_t* data, size_t size, OdForm to, const EsReplacer& replace,
                       Bytes* out) {
  ByteReader in(data, size);
  ByteWriter result;
  while (in.Left() > 0) {
    DescriptorView command;
    if (!ReadDescriptor(in, &command)) return false;
    if (command.tag == kObjectDescriptorUpdate || command.tag == kEsDescriptorUpdate) {
      if (!RewriteCommand(command, to, replace, result)) return false;
    } else {
      result.Append(command.start, command.total);
    }
  }
  *out = std::move(result.Data());
  return true;
}

// The id is stored high byte first: 01 02 reads as 258.
bool LeadingId(const DescriptorView& descriptor, uint16_t* id) {
  if (descriptor.size < 2) return false;
  *id = uint16_t(descriptor.body[0] << 8 | descriptor.body[1]);
  return true;
}

}  // namespace mp4
