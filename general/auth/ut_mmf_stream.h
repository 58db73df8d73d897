// One elementary stream in an MMF file: a header with the stream's decoder
// configuration, then groups of 16-byte access-unit records each followed by the units'
// data, then a zero word. The MP4 writer keeps a track's samples in one when the movie
// holds no media of its own.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "general/auth/au_output.h"

class UT_MMFOutputStream : public AU_OutputStream {
 public:
  // Modes: 0 one unit per group, 1 several, 3 several and configuration changes.
  UT_MMFOutputStream(const char* fileName, const char* fourCC, uint32_t versionId);
  ~UT_MMFOutputStream() override;

  void setMode(uint16_t mode) { mode_ = mode; }
  int open(const AU_DecoderConfig* config) override;
  int writeAU(const AU_AccessUnit* unit) override { return writeAUs(unit, 1); }
  int writeAUs(const AU_AccessUnit* units, uint32_t count);
  // Where the data of the last group start in the file.
  uint64_t dataPosition() const { return dataPosition_; }
  int close() override;
  int getStats(uint32_t stats[AU_STATS_WORDS]) override;
  int configure(const AU_DecoderConfig* config) override;

 private:
  bool Kept(const AU_AccessUnit& unit, uint32_t writtenBefore) const;
  void CheckOrder(const AU_AccessUnit& unit);
  void AddPosition(uint64_t bytes);

  FILE* file_ = nullptr;
  std::string fourCC_;
  std::string fileName_;
  int64_t lastDts_ = -1;
  uint32_t versionId_;
  uint32_t stats_[AU_STATS_WORDS] = {};
  uint16_t mode_ = 0;
  std::vector<uint8_t> pendingConfig_;  // the record of a configuration not written yet
  uint64_t position_ = 0;
  uint64_t dataPosition_ = 0;
};
