/*
 * Gives each packet with data a file of its own: ProcessPacket takes the next expanded name,
 * writes the whole payload at once and shows the outcome through the base class's parameters.
 */
#include "stream_components/incremental_file_writer.h"

#include "media_files/output_file.h"

CIncrementalFileWriter::CIncrementalFileWriter() : CFileWriter(kLongestName) {}

HRESULT CIncrementalFileWriter::OnStart() {
  if (!TakePattern()) return Report(kNoFileName);
  m_llLength = 0;
  m_Position = 0;
  m_Length = 0;
  return S_OK;
}

HRESULT CIncrementalFileWriter::ProcessPacket(LONG, IStreamPacket* iPacket) {
  if (m_Pattern.empty() || !iPacket) return S_OK;
  BYTE* data = nullptr;
  LONG length = 0;
  iPacket->get_Pointer(&data);
  iPacket->get_ActualDataLength(&length);
  if (!data || length <= 0) return S_OK;
  const std::string name = NextFileName();
  std::string error;
  media::OutputFile file;
  // The chain stops at the first failure, so error holds that step's reason and a name that is too
  // long never reaches Open.
  const bool written = NameFits(name, error) && file.Open(name, error) &&
                       file.Write(data, static_cast<size_t>(length), error) && file.Close(error);
  m_llLength = written ? length : 0;
  ShowProgress(0);
  ShowLastUsedPath(name);
  return written ? S_OK : Report(error);
}
