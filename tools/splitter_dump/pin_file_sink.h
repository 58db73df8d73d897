// The sink behind each of splitter_dump's pins: writes every sample's bytes to a file it
// empties when it is created, so a second run into the same folder leaves only its own
// bytes, and keeps what each sample said of its length, times and flags. The file is an output
// of media_files: held from its creation to the close, and refused when another run holds it or
// it is the run's input.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "dshow/dshow.h"
#include "media_files/output_file.h"

class PinFileSink : public Kr4Sink {
 public:
  // A sink writing to path, emptied now, with one reference; null with the line in error when
  // the file cannot be written.
  static PinFileSink* Create(const std::string& path, std::string& error);

  std::vector<Kr4SampleRecord> Samples();
  // Closes the file: the line of the first write, flush or close that failed, empty when every
  // byte reached the file.
  std::string Close();

 private:
  PinFileSink();
  HRESULT Consume(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props) override;

  std::mutex m_fileMutex;
  media::OutputFile m_out;
  std::string m_writeError;
  std::vector<Kr4SampleRecord> m_samples;
};
