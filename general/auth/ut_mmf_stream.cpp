/*
 * Writes one elementary stream to a file: open() puts out the header, writeAUs() whole groups of
 * units, and close() the zero word that ends the groups. A new configuration waits in
 * pendingConfig_ until the next group carries it. position_ follows the file's length along the
 * way, so that the place of each group's data can be told without asking the file. The mode must
 * be set before open(), which writes it into the header.
 */
#include "general/auth/ut_mmf_stream.h"

#include <cstring>

#include "general/mp4/mp4_descriptor.h"
#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_file.h"

namespace {

// Length word, then the DecoderConfigDescriptor with three-byte sizes.
std::vector<uint8_t> ConfigRecord(const AU_DecoderConfig& config) {
  mp4::DecoderConfig dc;
  dc.objectTypeIndication = uint8_t(config.objectTypeIndication);
  dc.streamType = uint8_t(config.streamType);
  dc.bufferSizeDB = config.bufferSizeDB;
  dc.maxBitrate = config.maxBitrate;
  dc.avgBitrate = config.avgBitrate;
  if (config.decoderSpecificInfo) {
    dc.specificInfo.assign(config.decoderSpecificInfo,
                           config.decoderSpecificInfo + config.decoderSpecificInfoSize);
  }
  // 13 bytes of fixed fields, plus a tag, three size bytes and the specific info if there is any:
  // 2 bytes of info give 13 + 4 + 2 = 19.
  const uint32_t length = 13 + (dc.specificInfo.empty() ? 0 : 4 + config.decoderSpecificInfoSize);
  // Three size bytes carry 7 bits each, hence 21 bits.
  OS_ASSERT(length < (1u << 21));
  std::vector<uint8_t> record = mp4::EncodeDecoderConfig(dc, 3, 3);
  // Adds the outer tag and its three size bytes, but not the length word itself: 19 gives 23.
  const uint32_t size = length + 4;
  record.insert(record.begin(),
                {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
  return record;
}

}  // namespace

UT_MMFOutputStream::UT_MMFOutputStream(const char* fileName, const char* fourCC, uint32_t versionId)
    : fourCC_(fourCC ? fourCC : ""), fileName_(fileName ? fileName : ""), versionId_(versionId) {}

// The result is lost here; call close() first to learn whether the end was written.
UT_MMFOutputStream::~UT_MMFOutputStream() { close(); }

int UT_MMFOutputStream::open(const AU_DecoderConfig* config) {
  if (fileName_.empty() || fourCC_.size() != 4 || !config) return OS_ERR_MEMORY;
  if (mode_ != 0 && mode_ != 1 && mode_ != 3) return OS_ERR_INTERNAL;
  file_ = OS_FileOpen(fileName_.c_str(), "wb");
  if (!file_) return OS_ERR_IO;
  mp4::ByteWriter head;
  head.Text("magnet");
  head.U16(mode_);
  head.Text(fourCC_);
  head.U32(config->timeScale);
  head.Append(ConfigRecord(*config));
  std::memset(stats_, 0, sizeof stats_);
  stats_[6] = config->timeScale;
  position_ = 0;
  AddPosition(head.Size());
  // After a failed write file_ stays set, so close() still releases it.
  const bool ok = std::fwrite(head.Data().data(), 1, head.Size(), file_) == head.Size();
  return ok && !std::ferror(file_) ? 0 : OS_ERR_IO;
}

// Words 2 and 3 hold the low and high halves of the position.
void UT_MMFOutputStream::AddPosition(uint64_t bytes) {
  position_ += bytes;
  stats_[2] = uint32_t(position_);
  stats_[3] = uint32_t(position_ >> 32);
}

// A unit with both low flag bits set is a repeat and is dropped, unless nothing was written before
// it.
bool UT_MMFOutputStream::Kept(const AU_AccessUnit& unit, uint32_t writtenBefore) const {
  const bool repeated = (unit.flags & 3) == 3;
  return !repeated || writtenBefore == 0;
}

// Times must fit the record's 32-bit fields. Doubtful order only gives a warning, and the unit is
// written all the same. lastDts_ starts at -1 so that a first DTS of 0 passes quietly.
void UT_MMFOutputStream::CheckOrder(const AU_AccessUnit& unit) {
  OS_ASSERT(unit.cts < (int64_t(1) << 32));
  OS_ASSERT(unit.dts < (int64_t(1) << 32));
  if (unit.cts < unit.dts) {
    OS_DebugWarning("mmf", __FILE__, __LINE__, "Writing to %s: CTS < DTS (%d < %d)",
                    fileName_.c_str(), int(unit.cts), int(unit.dts));
  }
  if (unit.dts <= lastDts_) {
    OS_DebugWarning("mmf", __FILE__, __LINE__, "Writing to %s: DTS <= lastDTS (%d <= %d)",
                    fileName_.c_str(), int(unit.dts), int(lastDts_));
  }
  lastDts_ = unit.dts;
}

int UT_MMFOutputStream::writeAUs(const AU_AccessUnit* units, uint32_t count) {
  if (!file_) return OS_ERR_INTERNAL;
  if (count >= 2 && mode_ == 0) return OS_ERR_INTERNAL;
  std::vector<const AU_AccessUnit*> kept;
  for (uint32_t i = 0; i < count; ++i) {
    if (units[i].cts < 0 || units[i].dts < 0) return OS_ERR_INTERNAL;
    // Counts units kept earlier in this call too, so only the stream's very first unit may be a
    // repeat.
    if (Kept(units[i], stats_[0] + uint32_t(kept.size()))) kept.push_back(&units[i]);
  }
  if (kept.empty()) return 0;
  mp4::ByteWriter group;
  for (size_t i = 0; i < kept.size(); ++i) {
    const AU_AccessUnit& unit = *kept[i];
    CheckOrder(unit);
    const bool first = i == 0;
    // Bit 1 says that another record follows in the group; the last record has it clear.
    uint32_t flags = (unit.flags & 1) | (i + 1 < kept.size() ? 2 : 0);
    if (first && !pendingConfig_.empty()) flags |= 0x80;
    if (first && stats_[0] == 0) flags |= versionId_ << 8;
    // A pending configuration counts as part of the first unit: 100 bytes of data behind a 27-byte
    // record give 127, and flag 0x80 marks it.
    group.U32(unit.size + (first ? uint32_t(pendingConfig_.size()) : 0));
    group.U32(uint32_t(unit.cts));
    group.U32(uint32_t(unit.dts));
    group.U32(flags);
  }
  group.Append(pendingConfig_);
  const uint64_t groupStart = position_;
  AddPosition(pendingConfig_.size());
  // At this point the group holds its records and the configuration, so this is where the first
  // unit's data go. Two units of 10 and 20 bytes at position 43 start at 43 + 32 = 75, and the
  // position ends at 105.
  dataPosition_ = groupStart + group.Size();
  for (const AU_AccessUnit* unit : kept) {
    group.Append(unit->data, unit->size);
    ++stats_[0];
    AddPosition(uint64_t(unit->size) + 16);
  }
  stats_[4] = uint32_t(lastDts_);
  stats_[5] = uint32_t(uint64_t(lastDts_) >> 32);
  pendingConfig_.clear();
  const bool ok = std::fwrite(group.Data().data(), 1, group.Size(), file_) == group.Size();
  return ok && !std::ferror(file_) ? 0 : OS_ERR_IO;
}

int UT_MMFOutputStream::close() {
  if (!file_) return 0;
  const uint8_t end[4] = {0, 0, 0, 0};
  bool ok = std::fwrite(end, 1, 4, file_) == 4 && !std::ferror(file_);
  // fclose stands first so that the file is closed even when the end word failed.
  ok = std::fclose(file_) == 0 && ok;
  file_ = nullptr;
  return ok ? 0 : OS_ERR_IO;
}

int UT_MMFOutputStream::getStats(uint32_t stats[AU_STATS_WORDS]) {
  std::memcpy(stats, stats_, sizeof stats_);
  return 0;
}

// Nothing is written until the next kept unit; a second call before that replaces the first
// record.
int UT_MMFOutputStream::configure(const AU_DecoderConfig* config) {
  if (mode_ < 3) return OS_ERR_INTERNAL;
  if (!config) return OS_ERR_MEMORY;
  pendingConfig_ = ConfigRecord(*config);
  return 0;
}
