#include "pin_file_sink.h"

#include <cerrno>

DEFINE_GUID(CLSID_Kr4PinFileSink, 0x3F1C6A52, 0x8E0D, 0x4B27, 0xA4, 0x6E, 0x19, 0xD2, 0x5B, 0x70,
            0x2C, 0x81);

PinFileSink::PinFileSink(FILE* out) : Kr4Sink("pin file sink", CLSID_Kr4PinFileSink), m_out(out) {}

PinFileSink* PinFileSink::Create(const std::string& path) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return nullptr;
  auto* sink = new PinFileSink(out);
  sink->NonDelegatingAddRef();
  return sink;
}

PinFileSink::~PinFileSink() { std::fclose(m_out); }

HRESULT PinFileSink::Consume(IMediaSample* sample, const AM_SAMPLE2_PROPERTIES& props) {
  const Kr4SampleRecord record = Kr4RecordSample(sample, props);
  BYTE* bytes = nullptr;
  sample->GetPointer(&bytes);
  std::lock_guard<std::mutex> hold(m_fileMutex);
  m_samples.push_back(record);
  if (m_writeError != 0) return E_FAIL;
  // Flushed per sample so that a full disk shows on the sample that met it.
  if (std::fwrite(bytes, 1, record.length, m_out) != static_cast<size_t>(record.length) ||
      std::fflush(m_out) != 0) {
    m_writeError = errno != 0 ? errno : EIO;
    return E_FAIL;
  }
  return S_OK;
}

std::vector<Kr4SampleRecord> PinFileSink::Samples() {
  std::lock_guard<std::mutex> hold(m_fileMutex);
  return m_samples;
}

int PinFileSink::WriteError() {
  std::lock_guard<std::mutex> hold(m_fileMutex);
  return m_writeError;
}
