// The mindless file writer: opens one file when its branch starts and appends
// the payload of every packet it receives, also while paused, until the branch
// stops. A file that cannot be created or written fails the run: the start or
// the packet's Receive returns the failure, the event log and the debugger
// output name the file, and every later packet of the run is refused. So is a
// start without a file name (an empty "Path"), which would write nowhere.
#pragma once

#include "media_files/output_file.h"
#include "stream_components/internal/file_writer.h"

class CMindlessFileWriter : public CFileWriter {
 public:
  KR4_FILE_WRITER_INTERFACE_MAP(CMindlessFileWriter)

  CMindlessFileWriter();

  // Writes on the delivering thread under the first mutex only, whatever the run state.
  STDMETHODIMP Receive(LONG lStreamId, IStreamPacket* iPacket) override;
  HRESULT OnStart() override;
  HRESULT OnStop() override;

  STDMETHODIMP get_Position(LONGLONG* pVal) override;
  // Moves the write position of the open file; Length keeps the highest position reached.
  // A negative position (E_INVALIDARG) or a move the file refuses (E_FAIL) changes
  // nothing: writing goes on where it was, and the event log gets a warning.
  STDMETHODIMP put_Position(LONGLONG newVal) override;

 private:
  HRESULT Write(IStreamPacket* packet);
  // Reports the error, closes the file and refuses the rest of the run.
  HRESULT Fail(const std::string& error);

  media::OutputFile m_File;
  LONGLONG m_llPosition;
  bool m_bFailed;
};
