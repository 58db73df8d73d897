// The variant library's video encoding component: board_control's MPEG video
// encoder without the MPEG-2 4:2:2 mode.
#pragma once

#include "board_control/video_encoding/board_video_encoder.h"

class CKr4t9VideoEncoder : public CVideoEncoder {
 public:
  CKr4t9VideoEncoder();

  // A 4:2:2 value still held (a stored list from elsewhere) starts as plain MPEG-2.
  HRESULT OnStart() override;
};
