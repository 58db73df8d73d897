// The video encoder's entry points as the component calls them: taken from the library
// "ve" when it loads, else the encoder linked into this program. Bound once per process.
#pragma once

#include "mab_video_coder/encoder/ve.h"

struct EncVideoCalls {
  int (*create)(VE_Handle*);
  int (*destroy)(VE_Handle);
  int (*setPreviewMode)(VE_Handle, int);
  int (*setEncodingMode)(VE_Handle, int);
  int (*updateBitrate)(VE_Handle, int);
  int (*updateBitrateVBR)(VE_Handle, int, int);
  int (*updateKeyVopPeriod)(VE_Handle, int);
  int (*setEncodingParams)(VE_Handle, const VE_EncodingParams*);
  int (*encodeFrame)(VE_Handle, const VE_Frame*, VE_Result*);
  int (*createMMFHeader)(VE_Handle, AU_DecoderConfig*);
  int (*deleteMMFHeader)(VE_Handle, AU_DecoderConfig*);
  const char* (*getVersion)(int);
  const char* (*getErrorMessage)(int);

  // False when the library lacked a name; the component then refuses to start.
  bool complete() const;
};

const EncVideoCalls& EncVideoBindCalls();
