// The incremental file writer: writes the payload of each packet that reaches
// it while its branch runs into a new file of its own, named from the pattern
// with the next counter. A file that cannot be created or written fails that
// packet's Receive, with the file named in the event log and the debugger output;
// a start without a file name (an empty "Path") is refused.
#pragma once

#include "stream_components/internal/file_writer.h"

class CIncrementalFileWriter : public CFileWriter {
 public:
  KR4_FILE_WRITER_INTERFACE_MAP(CIncrementalFileWriter)

  CIncrementalFileWriter();

  HRESULT OnStart() override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* iPacket) override;

  // A writer without a write position: S_OK, and nothing changes.
  STDMETHODIMP get_Position(LONGLONG*) override { return S_OK; }
  STDMETHODIMP put_Position(LONGLONG) override { return S_OK; }

 private:
  // The longest file name: 1040 bytes with the terminator.
  static constexpr size_t kLongestName = 1039;
};
