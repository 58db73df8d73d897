/*
 * Forwards session and stream calls to an inner session and its streams while holding one mutex.
 * The session creates that mutex in open and hands it to each wrapper that createStream makes, so
 * the order is setSession, open, createStream. The session's own open and close, and a stream's
 * configure, forward without taking it. Since close destroys the mutex, no other thread may still
 * be in a call by then.
 */
#include "general/auth/au_synchronized_session.h"

#include <new>

#include "general/os/os_debug.h"
#include "general/os/os_error.h"

namespace {

// Holds the mutex for one call.
template <typename Call>
int UnderMutex(OS_Mutex mutex, Call call) {
  // The unlock is a plain statement, not a guard object, so the call has to come back by
  // returning; an exception would leave the mutex held.
  OS_MutexLock(mutex);
  int result = call();
  OS_MutexUnlock(mutex);
  return result;
}

}  // namespace

AU_SynchronizedOutputStream::AU_SynchronizedOutputStream(OS_Mutex mutex, AU_OutputStream* inner)
    : mutex_(mutex), inner_(inner) {}

AU_SynchronizedOutputStream::~AU_SynchronizedOutputStream() {
  // Runs even if the caller has closed the stream, so the inner stream can see close twice. The
  // result is dropped. Mutex and inner stream must both still be alive here.
  if (inner_) locked([this] { return inner_->close(); });
}

template <typename Call>
int AU_SynchronizedOutputStream::locked(Call call) {
  return UnderMutex(mutex_, call);
}

int AU_SynchronizedOutputStream::open(const AU_DecoderConfig* config) {
  return locked([this, config] { return inner_->open(config); });
}

int AU_SynchronizedOutputStream::writeAU(const AU_AccessUnit* unit) {
  return locked([this, unit] { return inner_->writeAU(unit); });
}

int AU_SynchronizedOutputStream::close() {
  return locked([this] { return inner_->close(); });
}

int AU_SynchronizedOutputStream::getStats(uint32_t stats[AU_STATS_WORDS]) {
  return locked([this, stats] { return inner_->getStats(stats); });
}

int AU_SynchronizedOutputStream::configure(const AU_DecoderConfig* config) {
  // May overlap a writeAU that another thread runs under the mutex.
  return inner_->configure(config);
}

AU_SynchronizedOutputSession::AU_SynchronizedOutputSession() { streams_.init(); }

AU_SynchronizedOutputSession::~AU_SynchronizedOutputSession() {
  close();
  streams_.free();
}

int AU_SynchronizedOutputSession::setSession(AU_OutputSession* session) {
  // The comma expression raises the assertion first and then yields the code to return.
  if (session_)
    return OS_DebugAssert(__FILE__, __LINE__, "m_session == NULL"), OS_ERR_BAD_PARAMETER;
  if (!session)
    return OS_DebugAssert(__FILE__, __LINE__, "m_session != NULL"), OS_ERR_BAD_PARAMETER;
  session_ = session;
  return OS_OK;
}

template <typename Call>
int AU_SynchronizedOutputSession::locked(Call call) {
  return UnderMutex(mutex_, call);
}

int AU_SynchronizedOutputSession::open() {
  // No lock is needed yet, as no wrapper exists. If the inner open fails, the mutex stays until
  // close destroys it.
  mutex_ = OS_MutexCreate();
  if (!mutex_) return OS_ERR_MEMORY;
  return session_->open();
}

int AU_SynchronizedOutputSession::createStream(const AU_StreamInfo* info,
                                               AU_OutputStream** stream) {
  return locked([this, info, stream] {
    AU_OutputStream* inner = nullptr;
    int result = session_->createStream(info, &inner);
    if (result) return result;
    auto* wrapper = new (std::nothrow) AU_SynchronizedOutputStream(mutex_, inner);
    // The casts give all returns of the lambda the type int, which its deduced return type
    // requires.
    if (!wrapper) return int(OS_ERR_MEMORY);
    if ((result = streams_.add(reinterpret_cast<uintptr_t>(wrapper)))) {
      delete wrapper;
      return result;
    }
    *stream = wrapper;
    return int(OS_OK);
  });
}

int AU_SynchronizedOutputSession::setProfileLevels(const uint8_t levels[5]) {
  return locked([this, levels] { return session_->setProfileLevels(levels); });
}

int AU_SynchronizedOutputSession::setDuration(int64_t duration) {
  return locked([this, duration] { return session_->setDuration(duration); });
}

int AU_SynchronizedOutputSession::refresh() {
  return locked([this] { return session_->refresh(); });
}

// The order matters: each wrapper's destructor locks the mutex and closes its inner stream, so the
// wrappers go before the session that owns those streams, and the mutex goes last. close itself
// takes no lock, as the destructors do. Everything is reset, so a second close answers OS_OK.
int AU_SynchronizedOutputSession::close() {
  for (uint32_t i = 0; i < streams_.m_size; ++i)
    delete reinterpret_cast<AU_SynchronizedOutputStream*>(streams_.data[i]);
  streams_.m_size = 0;
  int result = OS_OK;
  if (session_) {
    result = session_->close();
    delete session_;
    session_ = nullptr;
  }
  if (mutex_) OS_MutexDestroy(mutex_);
  mutex_ = nullptr;
  return result;
}
