// The sink behind each of splitter_dump's pins: writes every sample's bytes to a file it
// empties when it is created, so a second run into the same folder leaves only its own
// bytes, and keeps what each sample said of its length, times and flags.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "dshow/dshow.h"

class PinFileSink : public Kr4Sink {
 public:
  // A sink writing to path, emptied now, with one reference; null (errno set) when the
  // file cannot be created.
  static PinFileSink* Create(const std::string& path);
  ~PinFileSink() override;

  std::vector<Kr4SampleRecord> Samples();
  // The errno of the first write that failed, 0 when every byte reached the file.
  int WriteError();

 private:
  explicit PinFileSink(FILE* out);
  HRESULT Consume(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props) override;

  std::mutex m_fileMutex;
  FILE* m_out;
  int m_writeError = 0;
  std::vector<Kr4SampleRecord> m_samples;
};
