/*
 * Passes each call on a session or stream to several others. createStream makes one stream in each
 * session and gathers them in a fan-out, which then repeats its own calls on them. Set-up calls
 * stop at the first failure, while writeAU and close go through the whole list and remember the
 * first one. The vectors hold pointers as plain integers, so ownership rests on the explicit
 * deletes here.
 */
#include "general/auth/au_multi_session.h"

#include <new>

#include "general/os/os_error.h"

AU_MultiOutputStream::AU_MultiOutputStream() { streams_.init(); }

AU_MultiOutputStream::~AU_MultiOutputStream() { streams_.free(); }

int AU_MultiOutputStream::add(AU_OutputStream* stream) {
  return streams_.add(reinterpret_cast<uintptr_t>(stream));
}

// The index is not checked; callers stay below m_size.
AU_OutputStream* AU_MultiOutputStream::at(uint32_t index) const {
  return reinterpret_cast<AU_OutputStream*>(streams_.data[index]);
}

// Streams opened before the failing one stay open; nothing is rolled back here.
int AU_MultiOutputStream::open(const AU_DecoderConfig* config) {
  for (uint32_t i = 0; i < streams_.m_size; ++i)
    if (int result = at(i)->open(config)) return result;
  return OS_OK;
}

int AU_MultiOutputStream::configure(const AU_DecoderConfig* config) {
  for (uint32_t i = 0; i < streams_.m_size; ++i)
    if (int result = at(i)->configure(config)) return result;
  return OS_OK;
}

int AU_MultiOutputStream::writeAU(const AU_AccessUnit* unit) {
  // One failing destination (a send error) must not starve the others.
  int first = OS_OK;
  for (uint32_t i = 0; i < streams_.m_size; ++i) {
    int result = at(i)->writeAU(unit);
    // Results 0, 5, 7 answer 5: a later failure never replaces an earlier one.
    if (!first) first = result;
  }
  return first;
}

int AU_MultiOutputStream::close() {
  int first = OS_OK;
  for (uint32_t i = 0; i < streams_.m_size; ++i) {
    int result = at(i)->close();
    if (!first) first = result;
  }
  // With the list empty, a second close, or a unit written after it, answers OS_OK and reaches no
  // inner stream.
  streams_.m_size = 0;
  return first;
}

int AU_MultiOutputStream::getStats(uint32_t stats[AU_STATS_WORDS]) {
  return streams_.m_size ? at(0)->getStats(stats) : OS_ERR_NOT_IMPLEMENTED;
}

AU_MultiOutputSession::AU_MultiOutputSession() {
  sessions_.init();
  streams_.init();
}

// After an explicit close both lists are empty, so this close finds nothing to do twice.
AU_MultiOutputSession::~AU_MultiOutputSession() {
  close();
  sessions_.free();
  streams_.free();
}

// Add sessions before the first createStream: fan-outs already made get no stream from a later
// session.
int AU_MultiOutputSession::addSession(AU_OutputSession* session) {
  return sessions_.add(reinterpret_cast<uintptr_t>(session));
}

AU_OutputSession* AU_MultiOutputSession::session(uint32_t index) const {
  return reinterpret_cast<AU_OutputSession*>(sessions_.data[index]);
}

// Calls the sessions in the order they were added; those behind a failing one are not called, and
// those before it keep the change.
template <typename Call>
int AU_MultiOutputSession::walk(Call call) {
  for (uint32_t i = 0; i < sessions_.m_size; ++i)
    if (int result = call(session(i))) return result;
  return OS_OK;
}

int AU_MultiOutputSession::open() {
  return walk([](AU_OutputSession* s) { return s->open(); });
}

int AU_MultiOutputSession::setProfileLevels(const uint8_t levels[5]) {
  return walk([levels](AU_OutputSession* s) { return s->setProfileLevels(levels); });
}

int AU_MultiOutputSession::setDuration(int64_t duration) {
  return walk([duration](AU_OutputSession* s) { return s->setDuration(duration); });
}

int AU_MultiOutputSession::refresh() {
  return walk([](AU_OutputSession* s) { return s->refresh(); });
}

// If a session fails, the streams already made by earlier ones remain with those sessions; only
// the fan-out is deleted, and *stream is left untouched.
int AU_MultiOutputSession::createStream(const AU_StreamInfo* info, AU_OutputStream** stream) {
  auto* fanOut = new (std::nothrow) AU_MultiOutputStream;
  if (!fanOut) return OS_ERR_MEMORY;
  int result = walk([info, fanOut](AU_OutputSession* s) {
    AU_OutputStream* inner = nullptr;
    int code = s->createStream(info, &inner);
    return code ? code : fanOut->add(inner);
  });
  // Registered last, so a fan-out that failed to fill is not in the list when it is deleted.
  if (!result) result = streams_.add(reinterpret_cast<uintptr_t>(fanOut));
  if (result) {
    delete fanOut;
    return result;
  }
  *stream = fanOut;
  return OS_OK;
}

// Deleting a fan-out does not close its inner streams; that is left to each session's own close.
// The fan-outs go first because they point at streams that die with the sessions.
int AU_MultiOutputSession::close() {
  for (uint32_t i = 0; i < streams_.m_size; ++i)
    delete reinterpret_cast<AU_MultiOutputStream*>(streams_.data[i]);
  streams_.m_size = 0;
  int first = OS_OK;
  for (uint32_t i = 0; i < sessions_.m_size; ++i) {
    int result = session(i)->close();
    if (!first) first = result;
    delete session(i);
  }
  sessions_.m_size = 0;
  return first;
}
