/*
 * Builds one movie file from several streams. Setters only store values; open turns them into a
 * movie with brands and user data, createStream hands out streams that write into it, and close
 * finishes the streams, writes the file and frees both. The settings must therefore be made before
 * open, and those for streams before createStream, which copies them. The session owns the
 * streams, so their pointers end with close.
 */
#include "general/auth/au_mp4_session.h"

#include <new>

#include "general/auth/au_mp4_user_data.h"
#include "general/os/os_error.h"

namespace {

using mp4::FourCC;

// Major and compatible brands of the file formats 0 to 7; false for 3 and the others.
bool BrandsOf(int format, uint32_t* major, std::vector<uint32_t>* compatible) {
  // A null marks a format without brands. Format 7 gives mp42 with mp41, avc1 and isom; format 1
  // gives 3gp5 with isom alone.
  static const char* const kMajor[] = {"mp42", "3gp5", "3g2a", nullptr,
                                       "3gp6", "3gs6", "3gg6", "mp42"};
  if (format < 0 || format > 7 || !kMajor[format]) return false;
  *major = FourCC(kMajor[format]);
  compatible->clear();
  if (format == 0 || format == 7) compatible->push_back(FourCC("mp41"));
  if (format == 7) compatible->push_back(FourCC("avc1"));
  compatible->push_back(FourCC("isom"));
  return true;
}

}  // namespace

// Streams still open close themselves here, while the movie they write to is alive: members are
// destroyed after this body.
AU_MP4OutputSession::~AU_MP4OutputSession() {
  for (AU_MP4OutputStream* stream : streams_) delete stream;
}

void AU_MP4OutputSession::setFileName(const char* name) {
  // Null means no file at all, whereas an empty name makes open fail.
  hasFileName_ = name != nullptr;
  fileName_ = name ? name : "";
}

void AU_MP4OutputSession::addTag(const char* key, const char* value) {
  // Key and value go in together, so both lists share an index.
  tagKeys_.emplace_back(key ? key : "");
  tagValues_.emplace_back(value ? value : "");
}

void AU_MP4OutputSession::setMovieUuid(const uint8_t* data, uint32_t size) {
  hasMovieUuid_ = true;
  movieUuid_.assign(data, data + (data ? size : 0));
}

int AU_MP4OutputSession::open() {
  if ((hasFileName_ && fileName_.empty()) || (hasMovieUuid_ && movieUuid_.empty()))
    return OS_ERR_MEMORY;
  uint32_t major = 0;
  std::vector<uint32_t> compatible;
  if (!BrandsOf(fileFormat_, &major, &compatible)) return OS_ERR_INTERNAL;
  movie_ = std::make_unique<mp4::Movie>(90000);
  movie_->SetBrands(major, compatible);
  if (iod_) movie_->EnableIod();
  if (hasFileName_ && !externalData_) {
    if (const int result = AU_LibraryCode(movie_->OpenFile(fileName_.c_str()))) return result;
  }
  return AddUserData();
}

int AU_MP4OutputSession::AddUserData() {
  if (hasMovieUuid_) {
    mp4::Bytes uuid = AU_EngineUuid(0x88);
    uuid.insert(uuid.end(), movieUuid_.begin(), movieUuid_.end());
    movie_->AddUserData(FourCC("uuid"), uuid);
  }
  mp4::UserData boxes;
  if (const int result = AU_BuildTagBoxes(tagKeys_, tagValues_, &boxes)) return result;
  for (const auto& [type, payload] : boxes) movie_->AddUserData(type, payload);
  return 0;
}

int AU_MP4OutputSession::createStream(const AU_StreamInfo* info, AU_OutputStream** stream) {
  if (!info || !stream) return OS_ERR_MEMORY;
  AU_MP4StreamSetup setup;
  setup.syncEsId = syncReferences_ ? info->syncEsId : 0;
  setup.externalData = externalData_;
  setup.fileName = fileName_;
  setup.alternateGroups = alternateGroups_;
  // Before open the movie is null here, and the stream's own open then refuses.
  auto* made = new (std::nothrow) AU_MP4OutputStream(movie_.get(), *info, setup, &streams_);
  if (!made) return OS_ERR_MEMORY;
  streams_.push_back(made);
  *stream = made;
  return 0;
}

int AU_MP4OutputSession::setProfileLevels(const uint8_t levels[5]) {
  if (iod_ && movie_)
    movie_->SetProfileLevels({levels[0], levels[1], levels[2], levels[3], levels[4]});
  return 0;
}

int AU_MP4OutputSession::setDuration(int64_t duration) {
  // Reaches only streams made so far, and changes only those without a duration.
  for (AU_MP4OutputStream* stream : streams_) stream->setDuration(duration);
  return 0;
}

// A stream that fails to close keeps its code as the session's answer, but the other
// tracks are still finished and the movie written, so nothing recorded is lost.
int AU_MP4OutputSession::close() {
  int result = 0;
  for (AU_MP4OutputStream* stream : streams_) {
    const int closed = stream->close();
    if (result == 0) result = closed;
  }
  // After the streams, whose closing adds their last samples and edits to the movie.
  const int finished = FinishFile();
  if (result == 0) result = finished;
  // Closed streams have dropped their track, so deleting them after the movie touches nothing of
  // it.
  movie_.reset();
  for (AU_MP4OutputStream* stream : streams_) delete stream;
  streams_.clear();
  return result;
}

int AU_MP4OutputSession::FinishFile() {
  if (!movie_ || !hasFileName_) return 0;
  if (writer_)
    movie_->SetSink(
        [this](const uint8_t* data, size_t size) { writer_->write(data, uint32_t(size)); });
  if (externalData_) return AU_LibraryCode(movie_->WriteFile(fileName_.c_str()));
  return movie_->HasFile() ? AU_LibraryCode(movie_->Finish()) : 0;
}
