/*
 * Runs a packet producer on its own thread between OnStart and OnStop. OnStart sets up the clock,
 * the pool, the list of connections and the start time before it launches the thread, because
 * Produce uses them from then on. OnStop passes the stop time through two atomics, joins the
 * thread and only then releases the pool and the clock.
 */
#include "host/kr4host/tests/test_source.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "framework/class_ids.h"

namespace {

// Clock units in a second, so one unit is 100 ns; at 25 packets per second the period is 400000
// units.
constexpr LONGLONG kSecond = 10000000;

}  // namespace

CTestSource::CTestSource() {
  DeclareStreams({}, {0});
  for (X_PARAMETER* parameter : std::initializer_list<X_PARAMETER*>{
           &m_Rate, &m_Count, &m_Pattern, &m_Discontinuity, &m_Label, &m_StopDelay, &m_StartDelay})
    m_Parameters.AddTail(parameter);
}

// Destroying a joinable std::thread ends the process, so an object released while running is
// stopped first.
void CTestSource::FinalRelease() { OnStop(); }

HRESULT CTestSource::OnStart() {
  if (!m_pReferenceClock) return E_FAIL;
  clock_ = m_pReferenceClock;
  if (FAILED(pool_.CoCreateInstance(CLSID_StreamPacketAllocator)) || FAILED(pool_->Activate(8, 64)))
    return E_FAIL;
  downstream_.clear();
  for (POSITION p = m_OutputConnections.GetHeadPosition(); p;) {
    const KLM_CONNECTION& connection = m_OutputConnections.GetNext(p);
    if (connection.lOutputStreamId == 0 && connection.pComponent) downstream_.push_back(connection);
  }
  LONGLONG start = 0;
  clock_->get_Time(&start);
  stopping_ = false;
  // Within the source's own limits whatever the configuration holds: a file may
  // even widen the parameter's range.
  const LONG rate = std::clamp<LONG>(m_Rate, kMinRate, kMaxRate),
             count = std::clamp<LONG>(m_Count, 0, kMaxCount);
  thread_ = std::thread(&CTestSource::Produce, this, start, kSecond / rate, count);
  std::this_thread::sleep_for(std::chrono::milliseconds(LONG(m_StartDelay)));
  return S_OK;
}

HRESULT CTestSource::OnStop() {
  if (clock_) {
    LONGLONG now = 0;
    clock_->get_Time(&now);
    // Must be stored before stopping_ is set: the thread reads stopAt_ only once it sees
    // stopping_.
    stopAt_ = now;
  }
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  // The clock is released below, so a second stop, such as the one from FinalRelease, doesn't wait
  // again.
  if (clock_) std::this_thread::sleep_for(std::chrono::milliseconds(LONG(m_StopDelay)));
  if (pool_) pool_->Inactivate();
  pool_.Release();
  clock_.Release();
  return S_OK;
}

void CTestSource::Produce(LONGLONG start, LONGLONG period, LONG count) {
  LONG n = 0;
  for (; count == 0 || n < count;) {
    LONGLONG now = 0;
    clock_->get_Time(&now);
    // With a period of 400000, packet 24 is due at 9800000 and packet 25 at 10200000, so a stop
    // after exactly one second leaves 25 packets, 0 to 24.
    const LONGLONG due = start + n * period + period / 2;
    if (stopping_ && due > stopAt_) break;
    if (now < due) {
      // Dividing by 10 turns 100 ns units into microseconds. The cap of 10 ms lets the thread
      // notice a stop soon, even at one packet per second.
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::min<LONGLONG>((due - now) / 10, 10000)));
      continue;
    }
    IStreamPacket* packet = nullptr;
    if (pool_->GetPacket(&packet) != S_OK || !packet) {  // all out: wait for one, unless stopping
      if (stopping_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    LONGLONG time = n * period, end = time + period;
    packet->put_Time(&time, &end);
    packet->put_OriginalStreamId(0);
    packet->put_DiscontinuityFlag(n == 0 && m_Discontinuity);
    if (m_Pattern == 1) {
      BYTE* buffer = nullptr;
      packet->get_Pointer(&buffer);
      std::memcpy(buffer, &n, sizeof n);
      packet->put_ActualDataLength(sizeof n);
    }
    Deliver(packet);
    packet->Release();
    ++n;
  }
  // A run cut short by a stop, or one without a count, sends no end of stream.
  if (count != 0 && n == count) EndStreams();
}

void CTestSource::EndStreams() {
  for (const KLM_CONNECTION& connection : downstream_)
    connection.pComponent->EndOfStream(connection.lInputStreamId);
}
