/*
 * Keeps a copy of the sequence header and extension values that a decoder reports, and draws them
 * as text. Connecting asks the decoder's settings interface once, fills the two value arrays and
 * sets a flag when both queries succeed. Painting works from those arrays alone, so it shows the
 * values as they stood at connection, even if the decoder goes on to another stream.
 */
#include "kalemdec/filter/source_info_page.h"

#include "kalemspl/info_page/info_page_text.h"
#include "kalemspl/info_page/sequence_lines.h"

namespace kalemdec {

namespace {

const Kr4DialogItem kItems[] = {
    {"STATIC", kalem::kInfoControl, "Info", 6, 6, 229, 116, WS_CHILD | WS_DISABLED | SS_CENTER,
     WS_EX_TRANSPARENT},
};
const Kr4DialogTemplate kDialog = {WS_CHILD | DS_SETFONT, 242, 129, "MS Sans Serif", 8, kItems, 1};

// Positions in the two value lists, in the settings interface's order.
enum Header {
  kKind,
  kHorizontalValue,
  kVerticalValue,
  kHorizontal,
  kVertical,
  kAspect,
  kRateCode,
  kBitRate,
  kVbv,
  kConstrained,
  kIntra,
  kNonIntra
};
// Elements 3 to 7 of the extension list are fetched but not drawn, so kLowDelay jumps to 8; kRateN
// and kRateD follow as 9 and 10, the last slots of the 11-element array.
enum Extension { kProfileLevel, kProgressive, kChroma, kLowDelay = 8, kRateN, kRateD };

}  // namespace

SourceInfoPage::SourceInfoPage(IUnknown* outer) : SourceInfoPageBase(outer) {}

SourceInfoPage::~SourceInfoPage() { OnDisconnect(); }

const Kr4DialogTemplate* SourceInfoPage::DialogTemplate() const { return &kDialog; }

HRESULT SourceInfoPage::OnConnect(IUnknown* object) {
  if (FAILED(object->QueryInterface(IID_IMpegVideoDecoderSettings,
                                    reinterpret_cast<void**>(&m_pSettings))))
    return E_NOINTERFACE;
  DWORD* h = m_header;
  DWORD* e = m_extension;
  m_valid = m_pSettings->GetSequenceHeaderInfo(&h[0], &h[1], &h[2], &h[3], &h[4], &h[5], &h[6],
                                               &h[7], &h[8], &h[9], &h[10], &h[11]) == S_OK;
  // The extension is asked for only after the header came back. Anything but S_OK, S_FALSE
  // included, leaves the page connected but blank.
  m_valid =
      m_valid && m_pSettings->GetSequenceExtensionInfo(&e[0], &e[1], &e[2], &e[3], &e[4], &e[5],
                                                       &e[6], &e[7], &e[8], &e[9], &e[10]) == S_OK;
  return S_OK;
}

HRESULT SourceInfoPage::OnDisconnect() {
  // The null check and the reset let this run twice, since the destructor calls it again after a
  // normal disconnect.
  if (m_pSettings) m_pSettings->Release();
  m_pSettings = nullptr;
  return S_OK;
}

void SourceInfoPage::Paint() {
  if (!m_valid) return;
  kalem::SequenceFacts f;
  f.mpeg2 = m_header[kKind] != 1;
  f.horizontalSize = m_header[kHorizontal], f.verticalSize = m_header[kVertical];
  f.aspectRatio = m_header[kAspect], f.frameRateCode = m_header[kRateCode];
  f.bitRateValue = m_header[kBitRate], f.vbvBufferSize = m_header[kVbv];
  f.constrained = m_header[kConstrained];
  f.loadIntraMatrix = m_header[kIntra], f.loadNonIntraMatrix = m_header[kNonIntra];
  f.profileAndLevel = m_extension[kProfileLevel], f.progressive = m_extension[kProgressive];
  f.chromaFormat = m_extension[kChroma], f.lowDelay = m_extension[kLowDelay];
  f.frameRateN = m_extension[kRateN], f.frameRateD = m_extension[kRateD];
  kalem::InfoPageText text(m_Dlg, kalem::kInfoControl);
  text.Title(f.mpeg2 ? "MPEG2 Video" : "MPEG1 Video");
  kalem::DrawSequenceLines(text, f);
}

}  // namespace kalemdec
