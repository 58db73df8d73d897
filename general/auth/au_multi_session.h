// A fan-out: one session over several, each stream a fan-out over one stream of each.
#pragma once

#include "general/auth/au_output.h"
#include "general/util/ut_vector.h"

class AU_MultiOutputStream : public AU_OutputStream {
 public:
  AU_MultiOutputStream();
  // The inner streams stay their sessions' own.
  ~AU_MultiOutputStream() override;
  int add(AU_OutputStream* stream);  // 0 or 1001
  uint32_t size() const { return streams_.m_size; }

  // Stop at the first failing stream and answer its code.
  int open(const AU_DecoderConfig* config) override;
  int configure(const AU_DecoderConfig* config) override;
  // Every stream is called; the first failure is answered.
  int writeAU(const AU_AccessUnit* unit) override;
  // Closes every stream and forgets them; the first failure is answered.
  int close() override;
  // The first stream's statistics; 1004 without streams.
  int getStats(uint32_t stats[AU_STATS_WORDS]) override;

 private:
  AU_OutputStream* at(uint32_t index) const;

  UT_Vector streams_;
};

class AU_MultiOutputSession : public AU_OutputSession {
 public:
  AU_MultiOutputSession();
  ~AU_MultiOutputSession() override;
  // The session is owned from here on; 0 or 1001 (then the caller keeps it).
  int addSession(AU_OutputSession* session);

  // open, setProfileLevels, setDuration and refresh walk the sessions in order and stop at
  // the first failure.
  int open() override;
  int createStream(const AU_StreamInfo* info, AU_OutputStream** stream) override;
  int setProfileLevels(const uint8_t levels[5]) override;
  int setDuration(int64_t duration) override;
  // Deletes the fan-outs, then closes and deletes every session; the first failure is
  // answered once all are closed.
  int close() override;
  int refresh() override;

 private:
  AU_OutputSession* session(uint32_t index) const;
  template <typename Call>
  int walk(Call call);

  UT_Vector sessions_;
  UT_Vector streams_;
};
