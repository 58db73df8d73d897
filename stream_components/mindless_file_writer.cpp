#include "stream_components/mindless_file_writer.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "win32/debug.h"

namespace {

// Some 80 s of a DVD stream, for a disk that stalls.
constexpr size_t kQueueBytes = 64 << 20;

}  // namespace

CMindlessFileWriter::CMindlessFileWriter()
    : CFileWriter(kLongestName),
      m_Queue(kQueueBytes, media::WriteQueue::WhenFull::kDrop),
      m_llPosition(0),
      m_bFailed(false) {}

HRESULT CMindlessFileWriter::OnStart() {
  m_bFailed = false;
  if (!TakePattern()) return Fail(kNoFileName);
  if (m_Queue.Running()) return S_OK;
  const std::string name = NextFileName();
  std::string error;
  const bool created = NameFits(name, error) && m_File.Open(name, error);
  m_llLength = m_llPosition = 0;
  ShowProgress(0);
  ShowLastUsedPath(name);
  if (created) {
    m_Queue.Start(std::move(m_File));
    return S_OK;
  }
  OutputDebugStringA(("--- Failed to create output file \"" + name + "\"\n").c_str());
  return Fail(error);
}

HRESULT CMindlessFileWriter::OnStop() {
  std::string error;
  const bool finished = m_Queue.Finish(m_File, error);
  ReportDropped();
  if (!finished) return Fail(error);
  // A run that delivered nothing (one that failed to start, say) leaves no empty file behind.
  m_File.RemoveIfLeftEmpty();
  return S_OK;
}

STDMETHODIMP CMindlessFileWriter::Receive(LONG, IStreamPacket* iPacket) {
  CMutexLock lock(m_Mutex1);
  if (!iPacket) return S_OK;
  iPacket->AddRef();
  const HRESULT hr = Write(iPacket);
  iPacket->Release();
  return hr;
}

HRESULT CMindlessFileWriter::Write(IStreamPacket* packet) {
  if (m_bFailed) return E_FAIL;
  if (!m_Queue.Running()) return S_OK;
  BYTE* data = nullptr;
  LONG length = 0;
  packet->get_Pointer(&data);
  packet->get_ActualDataLength(&length);
  if (data && length > 0) {
    std::string error;
    const media::WriteQueue::Put put = m_Queue.Add(data, static_cast<size_t>(length), error);
    if (put == media::WriteQueue::Put::kFailed) return Fail(error);
    // The first packet dropped is told at once; the stop tells them all.
    if (put == media::WriteQueue::Put::kDropped) {
      if (m_Queue.DroppedPackets() == 1) ReportDropped();
      return S_OK;
    }
    m_llPosition += length;
    m_llLength = std::max(m_llLength, m_llPosition);
  }
  ShowProgress(m_llPosition);
  return S_OK;
}

void CMindlessFileWriter::ReportDropped() {
  if (m_Queue.DroppedPackets() == 0) return;
  Report("the disk did not keep up with " + m_FileName + ": " +
             std::to_string(m_Queue.DroppedPackets()) + " packets (" +
             std::to_string(m_Queue.DroppedBytes()) + " bytes) dropped",
         ELT_WARNING, S_OK);
}

HRESULT CMindlessFileWriter::Fail(const std::string& error) {
  std::string ignored;
  m_Queue.Finish(std::chrono::steady_clock::now(), m_File, ignored);
  m_File.Close(ignored);
  m_bFailed = true;
  return Report(error);
}

STDMETHODIMP CMindlessFileWriter::get_Position(LONGLONG* pVal) {
  if (!pVal) return E_FAIL;
  *pVal = m_llPosition;
  return S_OK;
}

// Takes the first mutex, unlike the interface's other methods, so that the move
// cannot land in the middle of a packet being written. The move is queued behind what
// was written before and made by the writing thread; what lands on what was written
// patches the file and is never dropped, what extends it keeps to the bound. One that cannot be
// made (the output is a pipe) leaves the file at its current position, so the recording goes on;
// the caller learns of it from the result and the event log.
STDMETHODIMP CMindlessFileWriter::put_Position(LONGLONG newVal) {
  CMutexLock lock(m_Mutex1);
  if (newVal < 0)
    return Report("cannot move to position " + std::to_string(newVal) +
                      (m_Queue.Running() ? " in " + m_FileName : std::string()),
                  ELT_WARNING, E_INVALIDARG);
  std::string error;
  if (m_Queue.Running() && !m_Queue.MoveTo(static_cast<long>(newVal), error))
    return Report(error, ELT_WARNING, E_FAIL);
  m_llPosition = newVal;
  m_Position = static_cast<LONG>(newVal);
  return S_OK;
}
