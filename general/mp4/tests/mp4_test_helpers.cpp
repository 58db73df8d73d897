/*
 * Builds shell commands for ffmpeg and ffprobe, turns their printed text into values, and parses
 * MP4 boxes and MPEG-4 descriptors from raw bytes without those programs. Probe reads the
 * key=value lines in one pass, with the hex dumps gathered into the stream or its newest unit. The
 * box readers share WalkBoxes, which checks each box against its parent and hands the payload
 * range to a visitor that may walk deeper. The descriptor readers work as a pair: ParseList reads
 * tag and size, ParseBody reads the leading fields and calls ParseList again for the children. A
 * false from a visitor or a nested parse stops the whole read.
 */
#include "mp4_test_helpers.h"

#include <cstdlib>
#include <functional>
#include <sstream>

#include "general/os/tests/os_test_helpers.h"

namespace mp4test {

namespace {

// One line of ffprobe's hex dump: "00000010: 0001 2008 ...  text".
void AppendHexLine(const std::string& line, std::vector<uint8_t>* out) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return;
  // Eight groups of four digits, each with a space after it, take 40 columns, so the cut drops the
  // text column, whose characters could pass for digits. "0001 2008" gives the bytes 00 01 20 08.
  const std::string hex = line.substr(colon + 2, 40);
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out->push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
}

// A time that ffprobe does not know is printed as N/A and counts as 0; other text that is no
// number makes stoll throw.
int64_t Number(const std::string& value) { return value == "N/A" ? 0 : std::stoll(value); }

}  // namespace

bool MakeMedia(const std::string& args, const std::string& path) {
  int status = 0;
  // The path stands between single quotes for the shell, so it may hold spaces but no single
  // quote; args go in as they are and are split by the shell.
  ostest::RunCommand("ffmpeg -nostdin -v error -y " + args + " '" + path + "' 2>&1", &status);
  return status == 0;
}

Stream Probe(const std::string& path, const std::string& selector) {
  int status = 0;
  const std::string text = ostest::RunCommand(
      "ffprobe -v error -select_streams " + selector +
          " -show_entries stream=codec_name,codec_tag_string,time_base,extradata"
          ":packet=pts,dts,duration,flags,data,data_hash -show_data -show_data_hash MD5 '" +
          path + "'",
      &status);
  Stream stream;
  if (status != 0) return stream;
  std::istringstream lines(text);
  std::string line;
  std::vector<uint8_t>* dump = nullptr;
  while (std::getline(lines, line)) {
    // The offset before a dump line's colon has eight digits, which puts the colon at index 8. The
    // test counts only while a dump is open.
    if (dump && !line.empty() && line.find(':') == 8) {
      AppendHexLine(line, dump);
      continue;
    }
    // Any other line ends the dump. Clearing the pointer here, before a new unit is added, matters
    // because growing the vector can move the units it points into.
    dump = nullptr;
    const size_t eq = line.find('=');
    if (line == "[PACKET]") stream.units.emplace_back();
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    // Taken anew for each line, since the last unit changes with every [PACKET]. The stream keys
    // and packet keys asked for share no name, so either section may be printed first.
    Unit* unit = stream.units.empty() ? nullptr : &stream.units.back();
    if (key == "codec_name") stream.codec = value;
    if (key == "codec_tag_string") stream.codecTag = value;
    // The denominator is the time scale: "1/90000" gives 90000.
    if (key == "time_base")
      stream.timeScale = uint32_t(std::stoul(value.substr(value.find('/') + 1)));
    if (key == "extradata") dump = &stream.extradata;
    if (!unit) continue;
    if (key == "pts") unit->pts = Number(value);
    if (key == "dts") unit->dts = Number(value);
    if (key == "duration") unit->duration = Number(value);
    if (key == "flags") unit->key = value.find('K') != std::string::npos;
    if (key == "data") dump = &unit->data;
    if (key == "data_hash") unit->hash = value;
  }
  return stream;
}

std::string ProbeEntries(const std::string& path, const std::string& entries) {
  int status = 0;
  return ostest::RunCommand("ffprobe -v error -show_entries " + entries +
                                " -of default=noprint_wrappers=1 '" + path + "' 2>&1",
                            &status);
}

std::string DecodeErrors(const std::string& path) {
  int status = 0;
  std::string text = ostest::RunCommand(
      "ffmpeg -nostdin -v error -xerror -i '" + path + "' -f null - 2>&1", &status);
  // A failure that printed nothing must still give a text, because callers take an empty one as
  // success.
  if (status != 0 && text.empty()) text = "ffmpeg failed";
  return text;
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ostest::ReadText(path);
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The caller makes sure that four bytes follow at; the bytes 00 00 01 02 give 258.
uint32_t Word(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
         bytes[at + 3];
}

bool HaveProgram(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace mp4test

namespace mp4test {

namespace {

// Big-endian, for a count of up to 8 bytes. The range is not checked here, so it has to lie inside
// the bytes.
uint64_t Read(const std::vector<uint8_t>& bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[at + size_t(i)];
  return value;
}

std::string TypeAt(const std::vector<uint8_t>& bytes, size_t at) {
  return std::string(bytes.begin() + long(at), bytes.begin() + long(at) + 4);
}

// Calls visit(type, payload start, end) for each box in [from, to); false when one does
// not fit.
bool WalkBoxes(const std::vector<uint8_t>& f, size_t from, size_t to,
               const std::function<bool(const std::string&, size_t, size_t)>& visit) {
  while (from < to) {
    if (to - from < 8) return false;
    uint64_t size = Read(f, from, 4);
    size_t header = 8;
    // A 32-bit size of 1 means that the real size is the 64-bit number after the type, which makes
    // the header 16 bytes; a size of 0 means that the box runs to the end of its parent.
    if (size == 1) {
      if (to - from < 16) return false;
      size = Read(f, from + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = to - from;
    }
    // A size below its own header would place the payload's start past its end. Comparing with the
    // room left, instead of adding to from, keeps a huge 64-bit size from wrapping around.
    if (size < header || size > to - from) return false;
    if (!visit(TypeAt(f, from + 4), from + header, from + size_t(size))) return false;
    from += size_t(size);
  }
  return true;
}

bool ReadTrack(const std::vector<uint8_t>& f, size_t from, size_t to, TrackBoxes* t) {
  // Held in a named std::function so that the lambda can pass itself on for the nested edts and
  // mdia boxes.
  std::function<bool(const std::string&, size_t, size_t)> visit = [&](const std::string& type,
                                                                      size_t at, size_t end) {
    // The first payload byte is the version; version 1 has 64-bit times. In tkhd two 4-byte times
    // after the 4 bytes of version and flags put the id at 12, and two 8-byte times put it at 20.
    const bool wide = end > at && f[at] == 1;
    if (type == "tkhd") {
      t->id = uint32_t(Read(f, at + (wide ? 20 : 12), 4));
      t->duration = Read(f, at + (wide ? 28 : 20), wide ? 8 : 4);
    } else if (type == "mdhd") {
      t->mediaTimeScale = uint32_t(Read(f, at + (wide ? 20 : 12), 4));
      t->mediaDuration = Read(f, at + (wide ? 24 : 16), wide ? 8 : 4);
    } else if (type == "hdlr") {
      t->handler = TypeAt(f, at + 8);
    } else if (type == "elst") {
      const size_t count = size_t(Read(f, at + 4, 4)), entry = wide ? 20 : 12;
      // Checked before the sum so that the loop stays inside the box: two narrow entries need 8 +
      // 2 * 12 = 32 bytes.
      if (end - at < 8 + count * entry) return false;
      for (size_t i = 0; i < count; ++i)
        t->editDuration += Read(f, at + 8 + i * entry, wide ? 8 : 4);
    } else if (type == "tref") {
      // Each child's type names the kind of reference, and its payload is a plain run of 32-bit
      // track ids.
      return WalkBoxes(f, at, end, [&](const std::string& kind, size_t a, size_t e) {
        for (size_t p = a; p + 4 <= e; p += 4)
          t->references[kind].push_back(uint32_t(Read(f, p, 4)));
        return true;
      });
    } else if (type == "edts" || type == "mdia") {
      return WalkBoxes(f, at, end, visit);
    }
    return true;
  };
  return WalkBoxes(f, from, to, visit);
}

// The fields a descriptor of that tag starts with, then its children; false when a field
// or a child does not fit.
bool ParseBody(uint8_t tag, const std::vector<uint8_t>& b, size_t at, size_t end, Descriptor* d,
               bool commands);

bool ParseList(const std::vector<uint8_t>& b, size_t at, size_t end, std::vector<Descriptor>* out,
               bool commands) {
  while (at < end) {
    Descriptor d;
    d.tag = b[at++];
    uint32_t size = 0;
    for (int i = 0;; ++i) {
      // Each size byte carries seven bits, and its high bit says that another follows, for at most
      // four bytes: 81 05 gives 1 << 7 | 5 = 133.
      if (i == 4 || at >= end) return false;
      const uint8_t byte = b[at++];
      size = size << 7 | (byte & 0x7F);
      if (!(byte & 0x80)) break;
    }
    if (size > end - at || !ParseBody(d.tag, b, at, at + size, &d, commands)) return false;
    out->push_back(std::move(d));
    at += size;
  }
  return true;
}

bool ParseBody(uint8_t tag, const std::vector<uint8_t>& b, size_t at, size_t end, Descriptor* d,
               bool commands) {
  if (commands) {
    // ObjectDescriptorUpdate lists object descriptors; ES_DescriptorUpdate starts with
    // an object descriptor id.
    if (tag == 0x03) {
      if (end - at < 2) return false;
      // The id is the upper ten of 16 bits: 00 9F is 159, and 159 >> 6 gives 2.
      d->id = uint32_t(Read(b, at, 2) >> 6);
      at += 2;
    }
    // The children are parsed with commands off, because the same tag numbers mean descriptors
    // there. A command with another tag is accepted with its tag alone.
    return tag != 0x01 && tag != 0x03 ? true : ParseList(b, at, end, &d->children, false);
  }
  // One length byte and then that many characters; on success p moves past them.
  const auto url = [&](size_t* p) {
    if (*p >= end || b[*p] > end - *p - 1) return false;
    d->url.assign(b.begin() + long(*p) + 1, b.begin() + long(*p) + 1 + b[*p]);
    *p += 1 + b[*p];
    return true;
  };
  switch (tag) {
    case 0x01:  // object descriptors and initial object descriptors, stream and file forms
    case 0x02:
    case 0x10:
    case 0x11: {
      if (end - at < 2) return false;
      d->id = uint32_t(Read(b, at, 2) >> 6);
      // Read before at moves on, as the flag shares its byte with the low bits of the id. With a
      // URL nothing else may follow in the descriptor.
      const bool hasUrl = (b[at + 1] & 0x20) != 0;
      at += 2;
      if (hasUrl) return url(&at) && at == end;
      if (tag == 0x02 || tag == 0x10) {
        if (end - at < 5) return false;
        at += 5;
      }
      return ParseList(b, at, end, &d->children, false);
    }
    case 0x03: {  // ES_Descriptor
      if (end - at < 3) return false;
      d->id = uint32_t(Read(b, at, 2));
      const uint8_t flags = b[at + 2];
      at += 3;
      // The optional fields come in this order. These steps may carry at past the end, which the
      // URL reader and the check before ParseList catch; without it, the subtraction of sizes in
      // ParseList would wrap.
      if (flags & 0x80) at += 2;
      if ((flags & 0x40) && !url(&at)) return false;
      if (flags & 0x20) at += 2;
      return at <= end && ParseList(b, at, end, &d->children, false);
    }
    case 0x04:  // DecoderConfigDescriptor
      return end - at >= 13 && ParseList(b, at + 13, end, &d->children, false);
    case 0x0E:
    case 0x0F:  // ES_ID_Inc (4 bytes), ES_ID_Ref (2 bytes)
      if (end - at != (tag == 0x0E ? 4u : 2u)) return false;
      d->id = uint32_t(Read(b, at, int(end - at)));
      return true;
    // Other tags are kept without a look at their payload.
    default:
      return true;
  }
}

}  // namespace

// The pointer leads into tracks and holds until that vector changes; with duplicate ids the first
// track wins.
const TrackBoxes* MovieBoxes::Find(uint32_t id) const {
  for (const TrackBoxes& t : tracks)
    if (t.id == id) return &t;
  return nullptr;
}

bool ReadMovieBoxes(const std::vector<uint8_t>& file, MovieBoxes* out) {
  *out = {};
  return WalkBoxes(file, 0, file.size(), [&](const std::string& type, size_t at, size_t end) {
    if (type == "ftyp") {
      // The four bytes between the major brand and the list of compatible ones are skipped.
      if (end - at < 8) return false;
      out->majorBrand = TypeAt(file, at);
      for (size_t p = at + 8; p + 4 <= end; p += 4)
        out->compatibleBrands.push_back(TypeAt(file, p));
    } else if (type == "moov") {
      return WalkBoxes(file, at, end, [&](const std::string& kind, size_t a, size_t e) {
        if (kind == "mvhd") {
          const bool wide = file[a] == 1;
          out->timeScale = uint32_t(Read(file, a + (wide ? 20 : 12), 4));
          out->duration = Read(file, a + (wide ? 24 : 16), wide ? 8 : 4);
        } else if (kind == "trak") {
          // Added before it is parsed, so a track that fails to parse stays in out, as does all
          // that was read before it.
          out->tracks.emplace_back();
          return ReadTrack(file, a, e, &out->tracks.back());
        }
        return true;
      });
    }
    return true;
  });
}

bool ParseObjectDescriptorCommands(const std::vector<uint8_t>& bytes,
                                   std::vector<Descriptor>* out) {
  out->clear();
  return ParseList(bytes, 0, bytes.size(), out, true);
}

bool ParseDescriptor(const std::vector<uint8_t>& bytes, Descriptor* out) {
  std::vector<Descriptor> list;
  // Exactly one descriptor must fill the bytes; otherwise out is left untouched.
  if (!ParseList(bytes, 0, bytes.size(), &list, false) || list.size() != 1) return false;
  *out = std::move(list[0]);
  return true;
}

}  // namespace mp4test
