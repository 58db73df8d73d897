// An MP4 or 3GPP file of the engine's elementary streams, one track per stream. The file
// exists from open (its media data are written as chunks fill) and gets its movie at
// close; with external data each track's samples go to an MMF side file and the movie
// alone is written at close.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "general/auth/au_mp4_stream.h"
#include "general/auth/au_output.h"
#include "general/mp4/mp4_movie.h"

class AU_MP4OutputSession : public AU_OutputSession {
 public:
  AU_MP4OutputSession() = default;
  ~AU_MP4OutputSession() override;

  void setFileName(const char* name);
  void addTag(const char* key, const char* value);
  void setMovieUuid(const uint8_t* data, uint32_t size);
  void setAlternateGroups(bool on) { alternateGroups_ = on; }
  void setExternalData(bool on) { externalData_ = on; }
  void setIod(bool on) { iod_ = on; }
  void setFileFormat(int format) { fileFormat_ = format; }
  void setSyncReferences(bool on) { syncReferences_ = on; }

  int open() override;
  int createStream(const AU_StreamInfo* info, AU_OutputStream** stream) override;
  int setProfileLevels(const uint8_t levels[5]) override;
  int setDuration(int64_t duration) override;
  int close() override;

 protected:
  mp4::Movie* movie() const { return movie_.get(); }
  bool iod() const { return iod_; }
  int fileFormat() const { return fileFormat_; }

 private:
  int AddUserData();
  int FinishFile();

  std::unique_ptr<mp4::Movie> movie_;
  std::vector<AU_MP4OutputStream*> streams_;
  bool hasFileName_ = false;
  std::string fileName_;
  bool hasMovieUuid_ = false;
  std::vector<uint8_t> movieUuid_;
  bool alternateGroups_ = false;
  bool externalData_ = false;
  bool iod_ = true;
  int fileFormat_ = 0;
  bool syncReferences_ = true;
  std::vector<std::string> tagKeys_, tagValues_;
};
