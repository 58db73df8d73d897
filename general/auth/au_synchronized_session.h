// One session behind one mutex: every stream operation of every stream it makes (open,
// writeAU, close, statistics) is serialised, so encoder threads may write concurrently.
#pragma once

#include "general/auth/au_output.h"
#include "general/os/os_sync.h"
#include "general/util/ut_vector.h"

class AU_SynchronizedOutputStream : public AU_OutputStream {
 public:
  AU_SynchronizedOutputStream(OS_Mutex mutex, AU_OutputStream* inner);
  // Closes the inner stream under the mutex; the inner session still owns it.
  ~AU_SynchronizedOutputStream() override;

  int open(const AU_DecoderConfig* config) override;
  int writeAU(const AU_AccessUnit* unit) override;
  int close() override;
  int getStats(uint32_t stats[AU_STATS_WORDS]) override;
  // Bypasses the mutex.
  int configure(const AU_DecoderConfig* config) override;

 private:
  template <typename Call>
  int locked(Call call);

  OS_Mutex mutex_;
  AU_OutputStream* inner_;
};

class AU_SynchronizedOutputSession : public AU_OutputSession {
 public:
  AU_SynchronizedOutputSession();
  ~AU_SynchronizedOutputSession() override;
  // Takes the session for good; set once and never null (an assertion, answering 1014, and
  // the caller keeps what was refused).
  int setSession(AU_OutputSession* session);

  // Creates the mutex (1001) and opens the inner session.
  int open() override;
  int createStream(const AU_StreamInfo* info, AU_OutputStream** stream) override;
  int setProfileLevels(const uint8_t levels[5]) override;
  int setDuration(int64_t duration) override;
  // Deletes the wrappers, closes and deletes the inner session, destroys the mutex; answers
  // the inner close.
  int close() override;
  int refresh() override;

 private:
  template <typename Call>
  int locked(Call call);

  AU_OutputSession* session_ = nullptr;
  OS_Mutex mutex_ = nullptr;
  UT_Vector streams_;
};
