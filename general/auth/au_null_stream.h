// A stream that takes everything and keeps nothing: what a local-only stream becomes on a
// session told not to send it.
#pragma once

#include "general/auth/au_output.h"
#include "general/os/os_error.h"

class AU_NullOutputStream : public AU_OutputStream {
 public:
  int open(const AU_DecoderConfig*) override { return 0; }
  int writeAU(const AU_AccessUnit*) override { return 0; }
  int close() override { return 0; }
  int getStats(uint32_t*) override { return OS_ERR_NOT_IMPLEMENTED; }
  int configure(const AU_DecoderConfig*) override { return 0; }
};
