/*
 * Turns the access units of one elementary stream into samples of a movie track. Opening chooses
 * the track id and handler, adds the sample entry and makes a sample writer; each unit is then
 * checked, converted to its file form and added to the writer's chunk; closing flushes the writer
 * and sets the edit from the first decoding time, the priming and the media length. The track
 * pointer marks an open stream: without it, writing and configuring fail and closing does nothing.
 * Object descriptor streams also read the session's list of streams to refer to the others'
 * tracks.
 */
#include "general/auth/au_mp4_stream.h"

#include <algorithm>
#include <cstring>

#include "general/auth/au_mp4_user_data.h"
#include "general/auth/ut_mmf_stream.h"
#include "general/auth/ut_sample_writer.h"
#include "general/mp4/mp4_sample_entry.h"
#include "general/os/os_debug.h"
#include "general/os/os_error.h"
#include "general/os/os_file.h"
#include "general/util/h264_byte_stream.h"

namespace {

using mp4::FourCC;

// Used for the avcC record and for the converted units alike; the two must agree, or a reader
// would split the samples wrongly.
constexpr int kNalLengthSize = 4;

enum StreamType : uint32_t { kOdStream = 1, kSceneStream = 3, kVisualStream = 4, kAudioStream = 5 };
enum ObjectType : uint8_t {
  kH264 = 0x21,
  kAacLc = 0x67,
  kH263 = 0xC6,
  kAmr = 0xC7,
  kAmrWb = 0xC8,
  kAdtsAac = 0xCA,
};

uint32_t HandlerOf(uint32_t streamType) {
  // Type 1 is at index 0, so 4 gives "vide"; 0 for other types makes OpenTrack refuse the stream.
  static const char* const kHandlers[] = {"odsm", "crsm", "sdsm", "vide", "soun",
                                          "m7sm", "ipsm", "ocsm", "mjsm"};
  return streamType >= 1 && streamType <= 9 ? FourCC(kHandlers[streamType - 1]) : 0;
}

uint32_t DefaultTrackId(uint32_t streamType) {
  switch (streamType) {
    case kSceneStream:
      return 2;
    case kVisualStream:
      return 201;
    case kAudioStream:
      return 101;
    default:
      return 1;
  }
}

const char* SideFileCode(uint32_t streamType) {
  switch (streamType) {
    case kSceneStream:
      return "BIFU";
    case kVisualStream:
      return "MP4V";
    case kAudioStream:
      return "MP4A";
    default:
      return "????";
  }
}

int SLPresetOf(uint32_t streamType, bool localOnly) {
  switch (streamType) {
    case kOdStream:
    case kSceneStream:
      return localOnly ? 1 : 1000;
    case kVisualStream:
      return 1004;
    case kAudioStream:
      return 1003;
    default:
      return 0;
  }
}

// An ADTS header is 7 bytes, 9 with its CRC; 0 when the unit is shorter.
size_t AdtsHeaderSize(const AU_AccessUnit& unit) {
  // The lowest bit of the second byte is 0 when a CRC follows: 0xF1 gives 7, 0xF0 gives 9.
  const size_t size = unit.size >= 2 && !(unit.data[1] & 1) ? 9 : 7;
  return unit.size >= size ? size : 0;
}

mp4::Bytes SpecificInfo(const AU_DecoderConfig& config) {
  if (!config.decoderSpecificInfo) return {};
  return {config.decoderSpecificInfo, config.decoderSpecificInfo + config.decoderSpecificInfoSize};
}

}  // namespace

// Holds the session's list by pointer, so streams created later are seen too. The movie is not
// owned.
AU_MP4OutputStream::AU_MP4OutputStream(mp4::Movie* movie, const AU_StreamInfo& info,
                                       const AU_MP4StreamSetup& setup,
                                       const std::vector<AU_MP4OutputStream*>* sessionStreams)
    : movie_(movie),
      info_(info),
      setup_(setup),
      sessionStreams_(sessionStreams),
      durationLimit_(info.duration) {
  if (info.keyStreams) keyStreams_.assign(info.keyStreams, info.keyStreams + info.keyStreamCount);
  info_.keyStreams = nullptr;  // the caller's list is not kept
  info_.keyStreamCount = 0;
}

AU_MP4OutputStream::~AU_MP4OutputStream() { close(); }

void AU_MP4OutputStream::setDuration(int64_t duration) {
  // The first positive limit stays; it counts in movie ticks.
  if (durationLimit_ <= 0) durationLimit_ = duration;
}

int AU_MP4OutputStream::open(const AU_DecoderConfig* config) {
  if (!config || !movie_) return OS_ERR_MEMORY;
  const int result = OpenTrack(*config);
  if (result != 0) Forget();
  return result;
}

int AU_MP4OutputStream::OpenTrack(const AU_DecoderConfig& config) {
  streamType_ = config.streamType;
  objectType_ = uint8_t(config.objectTypeIndication);
  h264_ = objectType_ == kH264 && config.decoderSpecificInfo;
  adts_ = objectType_ == kAdtsAac;
  slPreset_ = SLPresetOf(streamType_, localOnly());
  const uint32_t handler = HandlerOf(streamType_);
  if (!handler) return OS_ERR_INTERNAL;
  odStream_ = streamType_ == kOdStream;
  movieTimeScale_ = movie_->TimeScale();
  timeScale_ = config.timeScale;
  priming_ = config.priming;
  trackId_ = info_.esId ? info_.esId : movie_->FreeTrackId(DefaultTrackId(streamType_));
  if (movie_->FindTrack(trackId_)) return AU_LibraryCode(mp4::kBadArgument);
  // Opened before the track is added, so a failure leaves no track behind. Object descriptors
  // always stay in the movie.
  if (setup_.externalData && !setup_.fileName.empty() && !odStream_) {
    if (const int result = OpenSideFile(config)) return result;
  }
  track_ = movie_->AddTrack(trackId_, handler, timeScale_);
  if (!track_ || timeScale_ == 0) return AU_LibraryCode(mp4::kBadArgument);
  if (side_) {
    char url[4096];
    if (!OS_PathToFileURL(SideFileName().c_str(), url, sizeof url)) return OS_ERR_INTERNAL;
    track_->SetDataUrl(url);
  }
  if (const int result = AddSampleEntry(config)) return result;
  const bool state = odStream_ || streamType_ == kSceneStream;
  writer_ = std::make_unique<UT_SampleWriter>(
      track_, side_.get(), timeScale_, state ? 1 : 50,
      UT_SampleWriter::LastSampleOf(streamType_, info_.frameRate, timeScale_));
  if (streamType_ == kVisualStream && info_.width && info_.height) {
    track_->SetSize(uint16_t(info_.width), uint16_t(info_.height));
  }
  if (info_.language[0]) track_->SetLanguage(info_.language);
  AddReferences();
  std::memset(stats_, 0, sizeof stats_);
  stats_[6] = timeScale_;
  return 0;
}

int AU_MP4OutputStream::OpenSideFile(const AU_DecoderConfig& config) {
  side_ = std::make_unique<UT_MMFOutputStream>(SideFileName().c_str(), SideFileCode(streamType_),
                                               info_.versionId);
  side_->setMode(1);
  return side_->open(&config);
}

std::string AU_MP4OutputStream::SideFileName() const {
  // File name "a.mp4" and track 201 give "a.mp4.201.mmf".
  return setup_.fileName + "." + std::to_string(trackId_) + ".mmf";
}

int AU_MP4OutputStream::AddSampleEntry(const AU_DecoderConfig& config) {
  const mp4::EntryShape shape{track_->Handler(), uint16_t(info_.width), uint16_t(info_.height),
                              timeScale_, 1};
  const mp4::Bytes info = SpecificInfo(config);
  // ADTS is declared as plain AAC because AppendUnit strips the headers. The description stays
  // here for makeESDescriptor, even after close.
  decoder_ = {adts_ ? uint8_t(kAacLc) : objectType_,
              uint8_t(streamType_),
              config.upStream != 0,
              config.bufferSizeDB,
              config.maxBitrate,
              config.avgBitrate,
              info};
  if (h264_) {
    uint8_t* record = nullptr;
    size_t size = 0;
    const int result =
        UT_H264BuildDecoderConfig(kNalLengthSize, info.data(), info.size(), &record, &size);
    if (result != 0) return result;
    const mp4::Bytes avcC(record, record + size);
    free(record);
    track_->AddSampleEntry(mp4::MakeConfigEntry(FourCC("avc1"), FourCC("avcC"), avcC, shape));
    return 0;
  }
  // These formats carry their decoder data in a box of their own instead of an ES descriptor.
  if (objectType_ == kH263 || objectType_ == kAmr || objectType_ == kAmrWb) {
    const uint32_t format = objectType_ == kH263  ? FourCC("s263")
                            : objectType_ == kAmr ? FourCC("samr")
                                                  : FourCC("sawb");
    const uint32_t box = objectType_ == kH263 ? FourCC("d263") : FourCC("damr");
    track_->AddSampleEntry(mp4::MakeConfigEntry(format, box, info, shape));
    return 0;
  }
  mp4::EsDescriptor es;
  es.esId = uint16_t(trackId_);
  es.decoder = decoder_;
  track_->AddSampleEntry(mp4::MakeEsEntry(shape, es));
  return 0;
}

void AU_MP4OutputStream::AddReferences() {
  if (info_.dependsOnEsId) track_->AddReference(FourCC("dpnd"), info_.dependsOnEsId);
  if (setup_.syncEsId) track_->AddReference(FourCC("sync"), setup_.syncEsId);
  if (localOnly()) movie_->IncludeInIod(trackId_);
  if (!setup_.alternateGroups) return;
  track_->SelectByBandwidth(streamType_ == kVisualStream ? 1 : streamType_ == kAudioStream ? 2 : 0);
}

int64_t AU_MP4OutputStream::LimitInTrackTicks() const {
  // A limit of 900000 at 90000 movie ticks a second is 480000 in a 48000 track. A movie scale of
  // zero gives 0 rather than a division by zero.
  return movieTimeScale_ ? durationLimit_ * int64_t(timeScale_) / int64_t(movieTimeScale_) : 0;
}

int AU_MP4OutputStream::writeAU(const AU_AccessUnit* unit) {
  if (!track_ || !unit) return OS_ERR_INTERNAL;
  // Units at or past the limit are dropped but answered with success, so a caller may go on
  // sending.
  if (durationLimit_ > 0 && unit->dts >= LimitInTrackTicks()) return 0;
  // Decoding times must rise from unit to unit once one above 0 is written, and no unit may be
  // presented before it is decoded.
  if ((lastDts_ > 0 && unit->dts <= lastDts_) || unit->cts < unit->dts) return OS_ERR_INTERNAL;
  // With both low flag bits set a unit is taken only as the first since open or configure; later
  // ones are skipped with success.
  if ((unit->flags & 3) == 3 && stats_[0] > 0) return 0;
  if (const int result = writer_->BeginSample(unit->dts)) return result;
  const int appended = odStream_ ? AppendObjectDescriptors(*unit) : AppendUnit(*unit);
  if (appended != 0) return appended;
  if (const int result =
          writer_->EndSample(unit->cts, unit->dts, unit->flags & AU_FLAG_RANDOM_ACCESS))
    return result;
  if (!anySample_) firstDts_ = unit->dts;
  anySample_ = true;
  lastDts_ = unit->dts;
  ++stats_[0];
  // The byte count is split over two words: 4294967290 and a unit of 10 give 1 in the high word
  // and 4 in the low one. It counts the units as received, before conversion.
  const uint64_t bytes = (uint64_t(stats_[3]) << 32 | stats_[2]) + unit->size;
  stats_[2] = uint32_t(bytes);
  stats_[3] = uint32_t(bytes >> 32);
  stats_[4] = uint32_t(unit->dts);
  stats_[5] = uint32_t(uint64_t(unit->dts) >> 32);
  return 0;
}

int AU_MP4OutputStream::AppendUnit(const AU_AccessUnit& unit) {
  std::vector<uint8_t>& data = writer_->ChunkData();
  if (h264_) {
    uint8_t* converted = nullptr;
    size_t size = 0;
    const int result = UT_H264ConvertAU(kNalLengthSize, unit.data, unit.size, &converted, &size);
    if (result != 0) return result;
    data.insert(data.end(), converted, converted + size);
    free(converted);
    return 0;
  }
  const size_t skip = adts_ ? AdtsHeaderSize(unit) : 0;
  if (adts_ && skip == 0) return OS_ERR_INTERNAL;
  data.insert(data.end(), unit.data + skip, unit.data + unit.size);
  return 0;
}

// The commands in their file form: ES_Descriptors become ES_ID_Refs into the OD
// track's 'mpod' reference, which names every other stream that is sent. Commands
// already in that form are kept.
int AU_MP4OutputStream::fileObjectDescriptors(const uint8_t* data, size_t size, mp4::Bytes* out) {
  // The track stays in the movie after close, when a description still reads it.
  mp4::Track* track = movie_ ? movie_->FindTrack(trackId_) : nullptr;
  if (!track) return OS_ERR_INTERNAL;
  for (const AU_MP4OutputStream* other : *sessionStreams_) {
    if (other != this && !other->localOnly() && other->trackId_ &&
        movie_->FindTrack(other->trackId_))
      track->AddReference(FourCC("mpod"), other->trackId_);
  }
  const bool ok = mp4::RewriteOdCommands(
      data, size, mp4::OdForm::kFile,
      [this, track](const mp4::DescriptorView& descriptor, mp4::ByteWriter& w) {
        uint16_t esId = 0;
        if (!mp4::LeadingId(descriptor, &esId) || !movie_->FindTrack(esId)) return false;
        mp4::ByteWriter ref;
        // The reference number that AddReference returns replaces the whole descriptor.
        ref.U16(track->AddReference(FourCC("mpod"), esId));
        mp4::PutDescriptor(w, mp4::kEsIdRefTag, ref.Data());
        return true;
      },
      out);
  if (!ok) return OS_ERR_INTERNAL;
  OS_ASSERT(out->size() <= 2 * size + 64);
  return 0;
}

uint32_t AU_MP4OutputStream::referencedTrack(uint32_t index) const {
  const mp4::Track* track = movie_ ? movie_->FindTrack(trackId_) : nullptr;
  return track ? track->ReferencedTrack(FourCC("mpod"), index) : 0;
}

int AU_MP4OutputStream::AppendObjectDescriptors(const AU_AccessUnit& unit) {
  // Rewritten into a buffer first, so a failure leaves the chunk untouched.
  mp4::Bytes rewritten;
  if (const int result = fileObjectDescriptors(unit.data, unit.size, &rewritten)) return result;
  std::vector<uint8_t>& data = writer_->ChunkData();
  data.insert(data.end(), rewritten.begin(), rewritten.end());
  return 0;
}

// A second call finds no track and returns 0, which lets the destructor call it freely. The track
// is finished before the side file closes, as the writer may still have samples for it. The
// track's error wins over the side file's.
int AU_MP4OutputStream::close() {
  if (!track_) return 0;
  const int result = FinishTrack();
  const int sideResult = side_ ? side_->close() : 0;
  Forget();
  return result != 0 ? result : sideResult;
}

int AU_MP4OutputStream::FinishTrack() {
  // An error here is returned at the end, so a partly written track still gets its edit and is
  // enabled.
  const int result = writer_->Finish(durationLimit_ > 0 ? LimitInTrackTicks() : 0);
  const uint32_t mediaScale = track_->TimeScale();
  if (mediaScale == 0) return OS_ERR_INTERNAL;
  // The coder's priming is decoded but not presented: the edit starts after it.
  const uint64_t media = track_->MediaDuration();
  // Capped so that the unsigned subtraction cannot wrap when less than the priming was recorded.
  const uint64_t priming = std::min<uint64_t>(priming_, media);
  // With 97024 ticks at 48000, 1024 of them priming, and 90000 movie ticks a second, this is 96000
  // * 90000 / 48000 = 180000. A first dts of 24000 makes the start 45000.
  uint64_t duration = (media - priming) * movieTimeScale_ / mediaScale;
  // An empty or very short track is given one second instead of a zero-length edit.
  if (duration == 0) duration = movieTimeScale_;
  const int64_t start = anySample_ ? firstDts_ * int64_t(movieTimeScale_) / mediaScale : 0;
  track_->InsertDelayedMediaEdit(uint64_t(std::max<int64_t>(start, 0)), duration, priming);
  track_->SetEnabled(true);
  if (info_.versionId) {
    mp4::ByteWriter uuid;
    uuid.Append(AU_EngineUuid(0x87));
    uuid.U32(info_.versionId);
    track_->AddUserData(FourCC("uuid"), uuid.Data());
  }
  return result;
}

// Drops the writer before the side file it points to. The movie and track id stay, so descriptors
// can still be rewritten after close while the movie lives.
void AU_MP4OutputStream::Forget() {
  track_ = nullptr;
  writer_.reset();
  side_.reset();
}

int AU_MP4OutputStream::getStats(uint32_t stats[AU_STATS_WORDS]) {
  std::memcpy(stats, stats_, sizeof stats_);
  return 0;
}

// Starts a new sample entry in the same track. The samples so far are flushed first, so they end
// under the old entry. Coding type, time scale and last decoding time stay as they were, so the
// new configuration must be of the same kind and times must go on rising; only the statistics
// restart.
int AU_MP4OutputStream::configure(const AU_DecoderConfig* config) {
  if (!track_ || !config) return OS_ERR_INTERNAL;
  if (side_) {
    if (const int result = side_->configure(config)) return result;
  }
  if (const int result = writer_->Finish(0)) return result;
  if (const int result = AddSampleEntry(*config)) return result;
  std::memset(stats_, 0, sizeof stats_);
  stats_[6] = timeScale_;
  return 0;
}

bool AU_MP4OutputStream::makeESDescriptor(mp4::EsDescriptor* descriptor) const {
  if (!mp4::SLConfigForPreset(slPreset_, &descriptor->sl)) return false;
  descriptor->esId = uint16_t(trackId_);
  descriptor->dependsOnEsId = uint16_t(info_.dependsOnEsId);
  descriptor->ocrEsId = uint16_t(setup_.syncEsId);
  descriptor->decoder = decoder_;
  return true;
}
