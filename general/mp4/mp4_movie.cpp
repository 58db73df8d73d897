#include "general/mp4/mp4_movie.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "general/mp4/mp4_descriptor.h"
#include "general/os/os_file.h"
#include "media_files/write_queue.h"

namespace mp4 {

namespace {

constexpr int kMediaDataHeader = 16;  // size 1, type, 64-bit size

void WriteMovieHeader(ByteWriter& out, uint32_t timeScale, uint64_t duration, uint32_t nextId) {
  const bool wide = duration > UINT32_MAX;
  const size_t box = out.BeginFull(FourCC("mvhd"), wide ? 1 : 0, 0);
  if (wide) {
    out.U64(0);
    out.U64(0);
    out.U32(timeScale);
    out.U64(duration);
  } else {
    out.U32(0);
    out.U32(0);
    out.U32(timeScale);
    out.U32(uint32_t(duration));
  }
  out.U32(0x10000);  // rate 1.0
  out.U16(0x100);    // volume 1.0
  out.Zeros(10);
  PutUnityMatrix(out);
  out.Zeros(24);
  out.U32(nextId);
  out.End(box);
}

bool WriteAll(FILE* file, const uint8_t* data, size_t size) {
  return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// The failures of movie files in this process, by path: a host asks after the engine has
// answered with a code, once the writer's own line is gone with its movie.
struct FileFailures {
  std::mutex mutex;
  std::map<std::string, std::string> reasons;
};

FileFailures& Failures() {
  static FileFailures failures;
  return failures;
}

void NoteFailure(const std::string& path, const std::string& reason) {
  FileFailures& failures = Failures();
  std::lock_guard<std::mutex> lock(failures.mutex);
  if (reason.empty()) failures.reasons.erase(path);
  else failures.reasons[path] = reason;
}

// The writer's line names the file ("cannot write PATH: reason"): the reason is what follows.
std::string ReasonIn(const std::string& line, const std::string& path) {
  const std::string named = path + ": ";
  const size_t at = line.find(named);
  return at == std::string::npos ? line : line.substr(at + named.size());
}

}  // namespace

std::string FileFailure(const std::string& path) {
  FileFailures& failures = Failures();
  std::lock_guard<std::mutex> lock(failures.mutex);
  const auto found = failures.reasons.find(path);
  return found == failures.reasons.end() ? std::string() : found->second;
}

Movie::Movie(uint32_t timeScale) : timeScale_(timeScale) {}

Movie::~Movie() = default;

void Movie::SetBrands(uint32_t major, std::vector<uint32_t> compatible) {
  major_ = major;
  compatible_ = std::move(compatible);
}

Bytes Movie::FileTypeBox() const {
  ByteWriter out;
  const size_t box = out.Begin(FourCC("ftyp"));
  out.U32(major_);
  out.U32(0);
  for (uint32_t brand : compatible_) out.U32(brand);
  out.End(box);
  return out.Data();
}

Result Movie::OpenFile(const char* path) {
  if (queue_) return kBadArgument;
  if (!path) return kIoError;
  media::OutputFile file;
  std::string error;
  path_ = path;
  failed_ = false;
  NoteFailure(path_, "");
  // Its media data size is patched at the end: a pipe cannot take the movie.
  if (!file.Open(path, error) || !file.CanSeek()) {
    Failed(error);
    return kIoError;
  }
  ByteWriter head;
  head.Append(FileTypeBox());
  mdatStart_ = head.Size();
  head.U32(1);
  head.U32(FourCC("mdat"));
  head.U64(kMediaDataHeader);
  written_ = head.Size();
  // The head is written before the thread takes the file: a disk that takes no byte fails the
  // open itself, not whichever later write finds the thread's failure first.
  if (!file.Write(head.Data().data(), head.Size(), error) || !file.Flush(error)) {
    Failed(error);
    file.Close(error);
    media::RemoveUnlessHeld(path_);  // a head cut short is nothing playable
    return kIoError;
  }
  queue_ = std::make_unique<media::WriteQueue>(kQueueBytes, media::WriteQueue::WhenFull::kWait);
  queue_->Start(std::move(file));
  return kOk;
}

Track* Movie::AddTrack(uint32_t id, uint32_t handler, uint32_t timeScale) {
  if (id == 0 || FindTrack(id)) return nullptr;
  tracks_.push_back(std::make_unique<Track>(*this, id, handler, timeScale));
  return tracks_.back().get();
}

Track* Movie::FindTrack(uint32_t id) {
  for (auto& track : tracks_) {
    if (track->Id() == id) return track.get();
  }
  return nullptr;
}

void Movie::RemoveTrack(uint32_t id) {
  std::erase_if(tracks_, [id](const auto& t) { return t->Id() == id; });
}

uint32_t Movie::FreeTrackId(uint32_t wanted) const {
  uint32_t id = std::max<uint32_t>(wanted, 1);
  while (std::any_of(tracks_.begin(), tracks_.end(), [id](const auto& t) { return t->Id() == id; }))
    ++id;
  return id;
}

Result Movie::PlaceChunk(const uint8_t* data, size_t size, uint64_t* offset) {
  if (!queue_) {
    *offset = memoryData_.size();
    memoryData_.insert(memoryData_.end(), data, data + size);
    return kOk;
  }
  *offset = written_;
  if (!Queue(data, size)) return kIoError;
  written_ += size;
  return kOk;
}

uint64_t Movie::Duration() const {
  uint64_t duration = 0;
  for (const auto& track : tracks_) {
    duration = std::max(duration, track->Duration(timeScale_));
  }
  return duration;
}

Bytes Movie::MovieBox() const {
  ByteWriter out;
  const size_t moov = out.Begin(FourCC("moov"));
  uint32_t nextId = 1;
  for (const auto& track : tracks_) nextId = std::max(nextId, track->Id() + 1);
  WriteMovieHeader(out, timeScale_, Duration(), nextId);
  if (iod_) {
    const size_t iods = out.BeginFull(FourCC("iods"), 0, 0);
    out.Append(EncodeMp4Iod(profiles_, iodTracks_));
    out.End(iods);
  }
  for (const auto& track : tracks_) track->Write(out, timeScale_);
  PutUserData(out, userData_);
  out.End(moov);
  return out.Data();
}

bool Movie::Emit(FILE* file, const uint8_t* data, size_t size) const {
  if (sink_ && size) sink_(data, size);
  return WriteAll(file, data, size);
}

Result Movie::Finish() {
  if (!queue_) return kBadArgument;
  const Bytes moov = MovieBox();
  if (sink_ && !moov.empty()) sink_(moov.data(), moov.size());
  ByteWriter size;
  size.U64(written_ - mdatStart_);
  std::string error;
  // The size is patched by the writing thread after the bytes before it; a disk that takes
  // nothing until the stop's deadline fails the movie.
  bool ok = Queue(moov.data(), moov.size()) &&
            (queue_->MoveTo(long(mdatStart_ + 8), error) || Failed(error)) &&
            Queue(size.Data().data(), size.Size());
  media::OutputFile closed;
  ok = (queue_->Finish(closed, error) || Failed(error)) && ok;
  queue_.reset();
  if (ok) return kOk;
  media::RemoveUnlessHeld(path_);
  return kIoError;
}

bool Movie::Queue(const uint8_t* data, size_t size) {
  std::string error;
  return queue_->Add(data, size, error) == media::WriteQueue::Put::kQueued || Failed(error);
}

bool Movie::Failed(const std::string& error) {
  if (!failed_ && !error.empty()) NoteFailure(path_, ReasonIn(error, path_));
  failed_ = failed_ || !error.empty();
  return false;
}

Result Movie::WriteFile(const char* path) {
  if (queue_) return kBadArgument;
  ByteWriter head;
  head.Append(FileTypeBox());
  if (!memoryData_.empty()) {
    head.U32(1);
    head.U32(FourCC("mdat"));
    head.U64(kMediaDataHeader + memoryData_.size());
    chunkBase_ = head.Size();
  }
  const Bytes moov = MovieBox();
  FILE* file = OS_FileOpen(path, "wb");
  if (!file) return kIoError;
  bool ok = Emit(file, head.Data().data(), head.Size()) &&
            Emit(file, memoryData_.data(), memoryData_.size()) &&
            Emit(file, moov.data(), moov.size());
  ok = std::fclose(file) == 0 && ok;
  return ok ? kOk : kIoError;
}

}  // namespace mp4
