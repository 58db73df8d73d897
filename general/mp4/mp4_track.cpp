/*
 * Gathers one track's samples, edits, references and user data in memory, then writes them as a
 * trak box. Samples arrive by chunk and are folded at once into run-length tables, which the const
 * Write methods only read. Order matters while recording: a chunk takes the newest sample entry,
 * so the entry is added before its chunks, and a delayed media edit needs the samples' earliest
 * composition time. Chunk offsets stay relative to the movie's chunk base until the tables are
 * written.
 */
#include <algorithm>
#include <cstring>

#include "general/mp4/mp4_movie.h"

namespace mp4 {

namespace {

const char* HandlerName(uint32_t handler) {
  switch (handler) {
    case FourCC("vide"):
      return "VideoHandler";
    case FourCC("soun"):
      return "SoundHandler";
    case FourCC("hint"):
      return "HintHandler";
    case FourCC("odsm"):
      return "ObjectDescriptorHandler";
    case FourCC("sdsm"):
      return "SceneDescriptionHandler";
    default:
      return "StreamHandler";
  }
}

// Version 1 boxes carry 64-bit times when a duration needs them; the track header
// has a reserved word between its id and its duration.
void PutTimes(ByteWriter& out, bool wide, uint32_t id, bool reserved, uint64_t duration) {
  if (wide) {
    out.U64(0);
    out.U64(0);
  } else {
    out.U32(0);
    out.U32(0);
  }
  // The media header passes its time scale as the id, because it holds that field in the same
  // place.
  out.U32(id);
  if (reserved) out.U32(0);
  if (wide) {
    out.U64(duration);
  } else {
    out.U32(uint32_t(duration));
  }
}

}  // namespace

Track::Track(Movie& movie, uint32_t id, uint32_t handler, uint32_t timeScale)
    : movie_(movie), id_(id), handler_(handler), timeScale_(timeScale) {}

// Packs three lower-case letters into five bits each, counting a as 1: "eng" gives 5, 14 and 7, so
// 0x15C7. A code of another length leaves the language as it was.
void Track::SetLanguage(const char* code) {
  if (std::strlen(code) != 3) return;
  language_ = uint16_t((code[0] - 0x60) << 10 | (code[1] - 0x60) << 5 | (code[2] - 0x60));
}

void Track::SetHintHeader(uint16_t maxPdu, uint16_t avgPdu, uint32_t maxBitrate,
                          uint32_t avgBitrate) {
  hintHeader_ = {maxPdu, avgPdu, maxBitrate, avgBitrate};
}

// The result is the 1-based index that chunks added from now on will carry.
uint32_t Track::AddSampleEntry(const SampleEntry& entry) {
  entries_.push_back(entry);
  return uint32_t(entries_.size());
}

// Returns the 1-based place of the track within its reference type. Adding 201, 101 and 201 again
// under one type gives 1, 2 and 1, since a duplicate is found rather than stored twice.
uint32_t Track::AddReference(uint32_t type, uint32_t trackId) {
  auto it = std::find_if(references_.begin(), references_.end(),
                         [type](const auto& r) { return r.first == type; });
  if (it == references_.end()) it = references_.insert(references_.end(), {type, {}});
  auto& ids = it->second;
  const auto found = std::find(ids.begin(), ids.end(), trackId);
  if (found != ids.end()) return uint32_t(found - ids.begin() + 1);
  ids.push_back(trackId);
  return uint32_t(ids.size());
}

// Takes the index that AddReference returned; 0 means an unknown type or an index out of range.
uint32_t Track::ReferencedTrack(uint32_t type, uint32_t index) const {
  for (const auto& [kind, ids] : references_) {
    if (kind == type) return index >= 1 && index <= ids.size() ? ids[index - 1] : 0;
  }
  return 0;
}

void Track::SelectByBandwidth(int16_t group) {
  // Zero keeps the alternate group that is already set.
  if (group) alternateGroup_ = group;
  ByteWriter tsel;
  tsel.U32(0);  // version and flags
  tsel.U32(0);  // switch group
  tsel.Text("bwas");
  AddUserData(FourCC("tsel"), tsel.Data());
}

void Track::AddUserData(uint32_t type, const Bytes& payload) {
  userData_.emplace_back(type, payload);
}

// Gives the first payload of this type, or null. The pointer leads into the track's own storage,
// so do not hold it across AddUserData, which may move the payloads.
const Bytes* Track::FindUserData(uint32_t type) const {
  for (const auto& [t, payload] : userData_) {
    if (t == type) return &payload;
  }
  return nullptr;
}

void Track::InsertEdit(int64_t mediaTime, uint64_t duration) {
  edits_.emplace_back(mediaTime, duration);
}

// The delay and duration are in movie time units, since Duration sums them unscaled, but skip is
// in media units. With an earliest composition time of 200, a delay of 500 and no skip, the edits
// are (-1, 500) and (200, duration); media time -1 marks an empty stretch. Starting at 200 keeps
// the composition offset from adding to the delay.
void Track::InsertDelayedMediaEdit(uint64_t delay, uint64_t duration, uint64_t skip) {
  if (delay > 0) InsertEdit(-1, delay);
  InsertEdit(EarliestCompositionTime() + int64_t(skip), duration);
}

Result Track::AddChunk(const uint8_t* data, size_t size, const Sample* samples, size_t count) {
  uint64_t offset = 0;
  const Result result = movie_.PlaceChunk(data, size, &offset);
  // A chunk that could not be placed leaves the sample tables untouched.
  if (result != kOk) return result;
  AddChunkReference(offset, samples, count);
  return kOk;
}

void Track::AddChunkReference(uint64_t offset, const Sample* samples, size_t count) {
  if (count == 0) return;
  chunkOffsets_.push_back(offset);
  const uint32_t chunk = uint32_t(chunkOffsets_.size());
  // Entry indexes start at 1, so 1 is used even while no entry has been added.
  const uint32_t entry = uint32_t(std::max<size_t>(entries_.size(), 1));
  // A run starts only where the sample count or entry changes: chunks of 10, 10 and 4 samples give
  // runs at chunks 1 and 3, and a reader applies each run up to the next.
  if (chunkRuns_.empty() || chunkRuns_.back().samplesPerChunk != count ||
      chunkRuns_.back().entryIndex != entry) {
    chunkRuns_.push_back({chunk, uint32_t(count), entry});
  }
  AddSamples(samples, count);
}

void Track::PushRun(std::vector<Run>& runs, int32_t value) {
  if (!runs.empty() && runs.back().value == value) {
    ++runs.back().count;
  } else {
    runs.push_back({1, value});
  }
}

void Track::AddSamples(const Sample* samples, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Sample& s = samples[i];
    // Until the end of this pass mediaDuration_ is the sample's decode time, so the sum is its
    // composition time. Reordered samples can make a later one the earliest.
    earliestComposition_ = std::min(earliestComposition_, int64_t(mediaDuration_) + s.ctsOffset);
    sizes_.push_back(s.size);
    PushRun(durations_, int32_t(s.duration));
    // Zero offsets are counted too, so the runs still cover every sample if a later one turns out
    // to need the table.
    PushRun(ctsOffsets_, s.ctsOffset);
    hasCtsOffsets_ = hasCtsOffsets_ || s.ctsOffset != 0;
    // The size was just stored, so the count is this sample's 1-based number.
    if (s.sync) syncSamples_.push_back(uint32_t(sizes_.size()));
    mediaDuration_ += s.duration;
  }
}

// Splits the last sample off its run when it shares one: five samples of 100 changed to end with
// 150 become a run of four and a run of one, and the total goes from 500 to 550.
void Track::SetLastSampleDuration(uint32_t duration) {
  if (durations_.empty()) return;
  Run& last = durations_.back();
  mediaDuration_ = mediaDuration_ - uint32_t(last.value) + duration;
  if (last.count == 1) {
    last.value = int32_t(duration);
  } else {
    // This comes before push_back, which may move the run that last refers to.
    --last.count;
    durations_.push_back({1, int32_t(duration)});
  }
}

// Edits are already in movie units and decide the length when there are some. Otherwise the media
// duration is scaled and rounded down: 135000 at 90000 becomes 1500 at 1000. A zero time scale
// gives 0 instead of a division by zero.
uint64_t Track::Duration(uint32_t movieTimeScale) const {
  if (!edits_.empty()) {
    uint64_t total = 0;
    for (const auto& edit : edits_) total += edit.second;
    return total;
  }
  return timeScale_ ? mediaDuration_ * movieTimeScale / timeScale_ : 0;
}

void Track::Write(ByteWriter& out, uint32_t movieTimeScale) const {
  const size_t trak = out.Begin(FourCC("trak"));
  WriteHeader(out, movieTimeScale);
  WriteReferencesAndEdits(out);
  WriteMedia(out);
  PutUserData(out, userData_);
  out.End(trak);
}

void Track::WriteHeader(ByteWriter& out, uint32_t movieTimeScale) const {
  const uint64_t duration = Duration(movieTimeScale);
  const bool wide = duration > UINT32_MAX;
  // Flag 1 is enabled, 2 is used in the movie and 4 is used in the preview.
  const size_t box = out.BeginFull(FourCC("tkhd"), wide ? 1 : 0, (enabled_ ? 1 : 0) | 2 | 4);
  PutTimes(out, wide, id_, true, duration);
  out.Zeros(8);
  out.U16(0);  // layer
  out.U16(uint16_t(alternateGroup_));
  // The volume is 8.8 fixed point, so 0x100 is full volume; tracks without sound carry 0.
  out.U16(handler_ == FourCC("soun") ? 0x100 : 0);
  out.U16(0);
  PutUnityMatrix(out);
  out.U32(uint32_t(width_) << 16);
  out.U32(uint32_t(height_) << 16);
  out.End(box);
}

void Track::WriteReferencesAndEdits(ByteWriter& out) const {
  if (!references_.empty()) {
    const size_t tref = out.Begin(FourCC("tref"));
    for (const auto& [type, ids] : references_) {
      const size_t box = out.Begin(type);
      // The order here is what makes the indexes returned by AddReference valid in the file.
      for (uint32_t id : ids) out.U32(id);
      out.End(box);
    }
    out.End(tref);
  }
  if (edits_.empty()) return;
  // One box version serves all edits, so a single large value widens them all. An empty edit's -1
  // does not, as it becomes all ones in either width.
  const bool wide = std::any_of(edits_.begin(), edits_.end(), [](const auto& e) {
    return e.second > UINT32_MAX || e.first > INT32_MAX;
  });
  const size_t edts = out.Begin(FourCC("edts"));
  const size_t elst = out.BeginFull(FourCC("elst"), wide ? 1 : 0, 0);
  out.U32(uint32_t(edits_.size()));
  for (const auto& [mediaTime, duration] : edits_) {
    if (wide) {
      out.U64(duration);
      out.U64(uint64_t(mediaTime));
    } else {
      out.U32(uint32_t(duration));
      out.U32(uint32_t(mediaTime));
    }
    out.U32(0x10000);  // rate 1
  }
  out.End(elst);
  out.End(edts);
}

void Track::WriteMedia(ByteWriter& out) const {
  const size_t mdia = out.Begin(FourCC("mdia"));
  const bool wide = mediaDuration_ > UINT32_MAX;
  const size_t mdhd = out.BeginFull(FourCC("mdhd"), wide ? 1 : 0, 0);
  PutTimes(out, wide, timeScale_, false, mediaDuration_);
  out.U16(language_);
  out.U16(0);
  out.End(mdhd);
  const size_t hdlr = out.BeginFull(FourCC("hdlr"), 0, 0);
  out.U32(0);
  out.U32(handler_);
  out.Zeros(12);
  out.Text(HandlerName(handler_));
  out.U8(0);
  out.End(hdlr);
  WriteMediaInformation(out);
  out.End(mdia);
}

void Track::WriteMediaInformation(ByteWriter& out) const {
  const size_t minf = out.Begin(FourCC("minf"));
  if (handler_ == FourCC("vide")) {
    const size_t box = out.BeginFull(FourCC("vmhd"), 0, 1);
    out.Zeros(8);
    out.End(box);
  } else if (handler_ == FourCC("soun")) {
    const size_t box = out.BeginFull(FourCC("smhd"), 0, 0);
    out.Zeros(4);
    out.End(box);
  } else if (handler_ == FourCC("hint")) {
    const size_t box = out.BeginFull(FourCC("hmhd"), 0, 0);
    out.U16(hintHeader_[0]);
    out.U16(hintHeader_[1]);
    out.U32(hintHeader_[2]);
    out.U32(hintHeader_[3]);
    out.U32(0);
    out.End(box);
  } else {
    // Begins and ends the box at once, leaving only its header.
    out.End(out.BeginFull(FourCC("nmhd"), 0, 0));
  }
  const size_t dinf = out.Begin(FourCC("dinf"));
  const size_t dref = out.BeginFull(FourCC("dref"), 0, 0);
  out.U32(1);
  // Flag 1 says the media is in this same file, so no location follows; otherwise the URL is
  // written with a closing zero.
  const size_t url = out.BeginFull(FourCC("url "), 0, dataUrl_.empty() ? 1 : 0);
  if (!dataUrl_.empty()) {
    out.Text(dataUrl_);
    out.U8(0);
  }
  out.End(url);
  out.End(dref);
  out.End(dinf);
  WriteSampleTable(out);
  out.End(minf);
}

void Track::WriteSampleTable(ByteWriter& out) const {
  const size_t stbl = out.Begin(FourCC("stbl"));
  const size_t stsd = out.BeginFull(FourCC("stsd"), 0, 0);
  out.U32(uint32_t(entries_.size()));
  for (const SampleEntry& entry : entries_) {
    const size_t box = out.Begin(entry.format);
    out.Zeros(6);
    out.U16(1);  // data reference index
    out.Append(entry.body);
    out.End(box);
  }
  out.End(stsd);

  const size_t stts = out.BeginFull(FourCC("stts"), 0, 0);
  out.U32(uint32_t(durations_.size()));
  for (const Run& run : durations_) {
    out.U32(run.count);
    out.U32(uint32_t(run.value));
  }
  out.End(stts);

  if (hasCtsOffsets_) {
    // Version 0 offsets are unsigned, so one negative offset calls for version 1.
    const bool negative = std::any_of(ctsOffsets_.begin(), ctsOffsets_.end(),
                                      [](const Run& r) { return r.value < 0; });
    const size_t ctts = out.BeginFull(FourCC("ctts"), negative ? 1 : 0, 0);
    out.U32(uint32_t(ctsOffsets_.size()));
    for (const Run& run : ctsOffsets_) {
      out.U32(run.count);
      out.U32(uint32_t(run.value));
    }
    out.End(ctts);
  }

  // Readers take a missing stss to mean that every sample is a sync sample. If none is, the box
  // must still be written, with no entries.
  if (syncSamples_.size() != sizes_.size()) {
    const size_t stss = out.BeginFull(FourCC("stss"), 0, 0);
    out.U32(uint32_t(syncSamples_.size()));
    for (uint32_t n : syncSamples_) out.U32(n);
    out.End(stss);
  }

  const size_t stsz = out.BeginFull(FourCC("stsz"), 0, 0);
  // Equal sizes are stored once without a table; otherwise a 0 in that field announces one size
  // per sample.
  const bool same = !sizes_.empty() && std::all_of(sizes_.begin(), sizes_.end(),
                                                   [&](uint32_t s) { return s == sizes_[0]; });
  out.U32(same ? sizes_[0] : 0);
  out.U32(uint32_t(sizes_.size()));
  if (!same) {
    for (uint32_t s : sizes_) out.U32(s);
  }
  out.End(stsz);

  const size_t stsc = out.BeginFull(FourCC("stsc"), 0, 0);
  out.U32(uint32_t(chunkRuns_.size()));
  for (const ChunkRun& run : chunkRuns_) {
    out.U32(run.firstChunk);
    out.U32(run.samplesPerChunk);
    out.U32(run.entryIndex);
  }
  out.End(stsc);

  // Offsets into an outside file are already final, while those in this file still need the base.
  const uint64_t base = dataUrl_.empty() ? movie_.ChunkBase() : 0;
  // The test includes the base, because an offset that fits in 32 bits may no longer fit once it
  // is added.
  const bool wide = std::any_of(chunkOffsets_.begin(), chunkOffsets_.end(),
                                [base](uint64_t o) { return o + base > UINT32_MAX; });
  const size_t stco = out.BeginFull(FourCC(wide ? "co64" : "stco"), 0, 0);
  out.U32(uint32_t(chunkOffsets_.size()));
  for (uint64_t offset : chunkOffsets_) {
    if (wide) {
      out.U64(offset + base);
    } else {
      out.U32(uint32_t(offset + base));
    }
  }
  out.End(stco);
  out.End(stbl);
}

}  // namespace mp4
