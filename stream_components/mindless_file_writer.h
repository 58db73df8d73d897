// The mindless file writer: opens one file when its branch starts and appends
// the payload of every packet it receives, also while paused, until the branch
// stops. A file that cannot be created or written fails the run: the start or
// the packet's Receive returns the failure, the event log and the debugger
// output name the file, and every later packet of the run is refused. So is a
// start without a file name (an empty "Path"), which would write nowhere.
// The bytes are written on a thread of the writer's own, through a queue of
// 64 MB: a disk that stalls for seconds holds up no capture. Packets that find
// the queue full are dropped and counted (a warning at the first and at the
// stop); a stop waits up to 5 s for the queue to be written, then fails the run
// naming what was lost.
#pragma once

#include "media_files/output_file.h"
#include "media_files/write_queue.h"
#include "stream_components/internal/file_writer.h"

class CMindlessFileWriter : public CFileWriter {
 public:
  KR4_FILE_WRITER_INTERFACE_MAP(CMindlessFileWriter)

  CMindlessFileWriter();

  // Queues on the delivering thread under the first mutex only, whatever the run state.
  STDMETHODIMP Receive(LONG lStreamId, IStreamPacket* iPacket) override;
  HRESULT OnStart() override;
  HRESULT OnStop() override;

  STDMETHODIMP get_Position(LONGLONG* pVal) override;
  // Moves the write position of the open file; Length keeps the highest position reached.
  // A negative position (E_INVALIDARG) or a move the file refuses (E_FAIL) changes
  // nothing: writing goes on where it was, and the event log gets a warning.
  STDMETHODIMP put_Position(LONGLONG newVal) override;

 private:
  // The longest file name: 260 bytes with the terminator.
  static constexpr size_t kLongestName = 259;

  HRESULT Write(IStreamPacket* packet);
  // The warning of packets the queue had no room for.
  void ReportDropped();
  // Reports the error, closes the file and refuses the rest of the run.
  HRESULT Fail(const std::string& error);

  media::OutputFile m_File;  // closed while the queue holds it
  media::WriteQueue m_Queue;
  LONGLONG m_llPosition;
  bool m_bFailed;
};
