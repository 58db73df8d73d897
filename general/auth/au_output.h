// The two interfaces everything the engine produces leaves through: an output session (one
// destination) and the output streams it makes, one per elementary stream. Every operation
// answers 0 or an engine result code; nothing throws.
#pragma once

#include <cstdint>

#include "general/auth/au_records.h"

enum : uint32_t { AU_STATS_WORDS = 12 };

// Streams belong to the session that made them and die with it; callers never delete one.
class AU_OutputStream {
 public:
  virtual ~AU_OutputStream() = default;
  virtual int open(const AU_DecoderConfig* config) = 0;
  virtual int writeAU(const AU_AccessUnit* unit) = 0;
  virtual int close() = 0;
  virtual int getStats(uint32_t stats[AU_STATS_WORDS]) = 0;
  // Applies time scale and rates; never serialised with the other operations.
  virtual int configure(const AU_DecoderConfig* config) = 0;
};

// Order of use: open, createStream per elementary stream, setProfileLevels, each stream's
// open, writeAU from the encoder threads; at stop setDuration, close, delete. A session is
// opened and closed once.
class AU_OutputSession {
 public:
  // Closes and destroys every stream the session owns.
  virtual ~AU_OutputSession() = default;
  virtual int open() = 0;
  virtual int createStream(const AU_StreamInfo* info, AU_OutputStream** stream) = 0;
  // OD, scene, audio, visual and graphics profile-level bytes of the IOD; 0xFF none.
  virtual int setProfileLevels(const uint8_t levels[5]) = 0;
  // Presentation duration in 90 kHz ticks.
  virtual int setDuration(int64_t duration) = 0;
  virtual int close() = 0;
  // A hook every concrete session answers with 0; the composite sessions pass it on.
  virtual int refresh() { return 0; }
};
