/*
 * Replaces the base encoder's list of choices in the constructor, and at each start turns a held
 * VEN_MPEG2_422 into VEN_MPEG2 before handing over to CVideoEncoder::OnStart.
 */
#include "board_variant/kr4t9_video_encoder.h"

CKr4t9VideoEncoder::CKr4t9VideoEncoder() {
  m_Encoder = X_ENUM(Self(), u"Encoder", nullptr, VEN_MPEG2, VEN_MPEG2,
                     {{VEN_MPEG2, u"MPEG2"},
                      {VEN_MPEG1, u"MPEG1"},
                      {VEN_DVD, u"DVD"},
                      {VEN_SVCD, u"SVCD"},
                      {VEN_XVCD, u"XVCD"},
                      {VEN_VCD, u"VCD"}});
}

HRESULT CKr4t9VideoEncoder::OnStart() {
  if (LONG(m_Encoder) == VEN_MPEG2_422) m_Encoder.put_xValue(VEN_MPEG2);
  return CVideoEncoder::OnStart();
}
