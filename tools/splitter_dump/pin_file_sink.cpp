/*
 * Samples come in through Consume while the graph runs, and the sink's owner reads the results
 * through Samples and Close. One mutex guards the file, the records and the first error, which
 * stops all later writing.
 */
#include "pin_file_sink.h"

DEFINE_GUID(CLSID_Kr4PinFileSink, 0x3F1C6A52, 0x8E0D, 0x4B27, 0xA4, 0x6E, 0x19, 0xD2, 0x5B, 0x70,
            0x2C, 0x81);

PinFileSink::PinFileSink() : Kr4Sink("pin file sink", CLSID_Kr4PinFileSink) {}

PinFileSink* PinFileSink::Create(const std::string& path, std::string& error) {
  auto* sink = new PinFileSink();
  // Taken before Open, so that the release on the failure path destroys the sink.
  sink->NonDelegatingAddRef();
  if (sink->m_out.Open(path, error)) return sink;
  sink->NonDelegatingRelease();
  return nullptr;
}

HRESULT PinFileSink::Consume(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props) {
  const Kr4SampleRecord record = Kr4RecordSample(sample, props);
  BYTE* bytes = nullptr;
  sample->GetPointer(&bytes);
  std::lock_guard<std::mutex> hold(m_fileMutex);
  // Recorded before the error test, so samples refused after a failed write are still listed.
  m_samples.push_back(record);
  if (!m_writeError.empty()) return E_FAIL;
  // Flushed per sample so that a full disk shows on the sample that met it.
  if (!m_out.Write(bytes, static_cast<size_t>(record.length), m_writeError) ||
      !m_out.Flush(m_writeError))
    return E_FAIL;
  return S_OK;
}

std::vector<Kr4SampleRecord> PinFileSink::Samples() {
  std::lock_guard<std::mutex> hold(m_fileMutex);
  return m_samples;
}

std::string PinFileSink::Close() {
  std::lock_guard<std::mutex> hold(m_fileMutex);
  if (m_writeError.empty()) m_out.Close(m_writeError);
  return m_writeError;
}
