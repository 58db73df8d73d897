// IMpegVideoDecoderSettings: the sequence facts, the filter's settings and the per-format
// interlace values, and the probe that finds which interlace modes downstream accepts.
#include "kalemdec/filter/video_decoder_filter.h"

namespace kalemdec {
namespace {

// True only if every pointer is non-null. The getters call it before writing anything, so
// E_POINTER leaves all outputs untouched.
template <class... Out>
bool AllSet(Out*... out) {
  return ((out != nullptr) && ...);
}

// The value after a probe found `accepted`: its mode kept when accepted, else the best one.
uint32_t Settle(uint32_t value, uint32_t accepted) {
  // With mode 1 chosen and modes 2 and 4 accepted (6), the result is 0x46; with mode 2 chosen and
  // 3 accepted it is 0x23. If nothing was accepted, both halves become 0.
  const uint32_t mode = (value >> 4) & 15;
  if ((accepted & mode) != 0) return accepted | mode << 4;
  const uint32_t best = (accepted & 4) ? 4 : (accepted & 2) ? 2 : (accepted & 1);
  return accepted | best << 4;
}

}  // namespace

STDMETHODIMP MpegVideoDecoderFilter::GetSequenceHeaderInfo(
    DWORD* streamKind, DWORD* horizontalSizeValue, DWORD* verticalSizeValue, DWORD* horizontalSize,
    DWORD* verticalSize, DWORD* aspectRatio, DWORD* frameRateCode, DWORD* bitRateValue,
    DWORD* vbvBufferSize, DWORD* constrained, DWORD* loadIntraMatrix, DWORD* loadNonIntraMatrix) {
  if (!AllSet(streamKind, horizontalSizeValue, verticalSizeValue, horizontalSize, verticalSize,
              aspectRatio, frameRateCode, bitRateValue, vbvBufferSize, constrained, loadIntraMatrix,
              loadNonIntraMatrix)) {
    return E_POINTER;
  }
  // The lock covers both fetching the decoder's record and copying from it, since the pointer
  // leads to data the decoder holds.
  CAutoLock lock(&settingsLock_);
  const kalem::SequenceHeaderInfo* s = nullptr;
  // S_FALSE is a success code, so callers must compare with S_OK: until the decoder has a header,
  // the outputs are not written.
  if (decoder_->GetSequenceHeaderInfo(&s) != kalem::kDecS_OK) return S_FALSE;
  *streamKind = s->streamKind;
  *horizontalSizeValue = s->horizontalSizeValue;
  *verticalSizeValue = s->verticalSizeValue;
  *horizontalSize = s->horizontalSize;
  *verticalSize = s->verticalSize;
  *aspectRatio = s->aspectRatioInformation;
  *frameRateCode = s->frameRateCode;
  *bitRateValue = s->bitRateValue;
  *vbvBufferSize = s->vbvBufferSizeValue;
  *constrained = s->constrainedParametersFlag;
  *loadIntraMatrix = s->loadIntraQuantiserMatrix;
  *loadNonIntraMatrix = s->loadNonIntraQuantiserMatrix;
  return S_OK;
}

// Works like GetSequenceHeaderInfo, with the same lock and the same S_FALSE while there is nothing
// to report.
STDMETHODIMP MpegVideoDecoderFilter::GetSequenceExtensionInfo(
    DWORD* profileAndLevel, DWORD* progressiveSequence, DWORD* chromaFormat,
    DWORD* horizontalSizeExtension, DWORD* verticalSizeExtension, DWORD* bitRateExtension,
    DWORD* markerBit, DWORD* vbvBufferSizeExtension, DWORD* lowDelay, DWORD* frameRateN,
    DWORD* frameRateD) {
  if (!AllSet(profileAndLevel, progressiveSequence, chromaFormat, horizontalSizeExtension,
              verticalSizeExtension, bitRateExtension, markerBit, vbvBufferSizeExtension, lowDelay,
              frameRateN, frameRateD)) {
    return E_POINTER;
  }
  CAutoLock lock(&settingsLock_);
  const kalem::SequenceExtensionInfo* e = nullptr;
  if (decoder_->GetSequenceExtensionInfo(&e) != kalem::kDecS_OK) return S_FALSE;
  *profileAndLevel = e->profileAndLevelIndication;
  *progressiveSequence = e->progressiveSequence;
  *chromaFormat = e->chromaFormat;
  *horizontalSizeExtension = e->horizontalSizeExtension;
  *verticalSizeExtension = e->verticalSizeExtension;
  *bitRateExtension = e->bitRateExtension;
  *markerBit = e->markerBit;
  *vbvBufferSizeExtension = e->vbvBufferSizeExtension;
  *lowDelay = e->lowDelay;
  *frameRateN = e->frameRateExtensionN;
  *frameRateD = e->frameRateExtensionD;
  return S_OK;
}

// Reports the settings as stored. The picture type level in force while streaming is
// workingTypes_, which lateness control can move away from the value given here.
STDMETHODIMP MpegVideoDecoderFilter::GetDecoderSettings(DWORD* halfToFull, DWORD* dropFlag,
                                                        DWORD* displayFlag, DWORD* pictureTypes,
                                                        DWORD* outputOrder, DWORD* frameStoreKind,
                                                        DWORD* preferredFormat,
                                                        DWORD* ignoreQuality, LONG* brightness,
                                                        LONG* contrast) {
  if (!AllSet(halfToFull, dropFlag, displayFlag, pictureTypes, outputOrder, frameStoreKind,
              preferredFormat, ignoreQuality, brightness, contrast)) {
    return E_POINTER;
  }
  *halfToFull = settings_[kHalfToFull];
  *dropFlag = settings_[kDropFlag];
  *displayFlag = settings_[kDisplayFlag];
  *pictureTypes = settings_[kPictureTypes];
  *outputOrder = settings_[kOutputOrder];
  *frameStoreKind = settings_[kFrameStoreKind];
  *preferredFormat = settings_[kPreferredFormat];
  *ignoreQuality = settings_[kIgnoreQuality];
  *brightness = brightness_;
  *contrast = contrast_;
  return S_OK;
}

// Works in three stages: describe the present connection, store and apply the new values, then
// reconnect the output if the change affects the offered type. Most values take effect without
// touching the connection.
STDMETHODIMP MpegVideoDecoderFilter::SetDecoderSettings(DWORD halfToFull, DWORD dropFlag,
                                                        DWORD displayFlag, DWORD pictureTypes,
                                                        DWORD outputOrder, DWORD frameStoreKind,
                                                        DWORD preferredFormat, DWORD ignoreQuality,
                                                        LONG brightness, LONG contrast) {
  int index = kUnknownFormat;
  CMediaType current;
  // The present type is built before any setting changes, so that it can restore the connection if
  // the new one fails. If it cannot be built, the call ends with S_FALSE and nothing altered.
  if (m_pOutput->IsConnected()) {
    index = FormatIndexOf(*m_pOutput->CurrentMediaType().Subtype());
    if (m_pOutput->GetConnected() == nullptr || FAILED(BuildFormatType(index, &current))) {
      return S_FALSE;
    }
  }
  // Only these three settings lead to a new negotiation. They have to be compared before the
  // assignments below overwrite the old values.
  const bool changed = halfToFull != settings_[kHalfToFull] ||
                       displayFlag != settings_[kDisplayFlag] ||
                       preferredFormat != settings_[kPreferredFormat];
  settings_[kHalfToFull] = halfToFull;
  settings_[kDisplayFlag] = displayFlag;
  settings_[kDropFlag] = dropFlag;
  decoder_->SetDropMode(dropFlag);
  // A larger value skips more at once; a smaller one comes back through the lateness control.
  if (pictureTypes > DecType() && RatePositive()) decoder_->SetPictureTypes(pictureTypes);
  settings_[kPictureTypes] = pictureTypes;
  settings_[kOutputOrder] = outputOrder;
  settings_[kFrameStoreKind] = frameStoreKind;
  settings_[kIgnoreQuality] = ignoreQuality;
  settings_[kPreferredFormat] = preferredFormat;
  // The decoder's picture adjustment is set only when one of the two values really differs.
  if (brightness != brightness_ || contrast != contrast_) {
    decoder_->SetPictureAdjust(brightness, contrast);
    brightness_ = brightness;
    contrast_ = contrast;
  }
  // Without a connection in a known format there is nothing to renegotiate; the stored settings
  // are there for the next one.
  if (index == kUnknownFormat || !changed) return S_OK;
  // The peer is asked while still connected. If there is no preferred type or the peer refuses it,
  // the running connection stays as it is and the call still succeeds, because the settings are
  // already stored.
  CMediaType preferred;
  if (FAILED(GetMediaType(0, &preferred)) ||
      m_pOutput->GetConnected()->QueryAccept(&preferred) != S_OK) {
    return S_OK;
  }
  HRESULT hr = ReconnectOutput(&preferred);
  // If the new connection fails, the old type is tried again, and the result then tells whether
  // that worked.
  if (FAILED(hr) || !m_pOutput->IsConnected()) hr = ReconnectOutput(&current);
  return hr;
}

// Breaks the output connection and joins the same two pins again with the given type. On failure
// the pins are left disconnected, which is why SetDecoderSettings follows up with the former type.
HRESULT MpegVideoDecoderFilter::ReconnectOutput(const CMediaType* type) {
  IFilterGraph* graph = GetFilterGraph();
  IPin* peer = m_pOutput->GetConnected();
  if (graph == nullptr || peer == nullptr) return VFW_E_NOT_IN_GRAPH;
  // Disconnecting drops the output pin's own reference to the peer, so an extra one keeps the peer
  // alive until ConnectDirect is done.
  peer->AddRef();
  // The graph's Disconnect handles one pin at a time, so both ends are needed to break the
  // connection completely.
  graph->Disconnect(m_pOutput);
  graph->Disconnect(peer);
  const HRESULT hr = graph->ConnectDirect(m_pOutput, peer, type);
  peer->Release();
  return hr;
}

// Unconnected or unknown output is reported as format 8 with interlace mode 0. Otherwise the mode
// is taken from bits 4-7 of the format's value, so 0x46 gives 4.
STDMETHODIMP MpegVideoDecoderFilter::GetOutputFormatInfo(DWORD* formatIndex, DWORD* interlaceMode,
                                                         LONGLONG* delivered, LONGLONG* dropped,
                                                         DWORD* running) {
  if (!AllSet(formatIndex, interlaceMode, delivered, dropped, running)) return E_POINTER;
  const int index = m_pOutput->IsConnected()
                        ? FormatIndexOf(*m_pOutput->CurrentMediaType().Subtype())
                        : kUnknownFormat;
  const OutputFormat* format = FormatByIndex(index);
  *formatIndex = static_cast<DWORD>(index);
  *interlaceMode = format != nullptr ? (formatRead_[format->slot] >> 4) & 15 : 0;
  *delivered = delivered_;
  *dropped = dropped_;
  *running = m_State == State_Running ? 1 : 0;
  return S_OK;
}

// Finds the accepted interlace modes by offering the connected peer the current format once per
// mode. RGB is left out because its types carry no interlace flags. The connection itself is not
// changed, as QueryAccept only asks.
void MpegVideoDecoderFilter::ProbeInterlaceModes() {
  if (!m_pOutput->IsConnected() || m_pOutput->GetConnected() == nullptr) return;
  const OutputFormat* format =
      FormatByIndex(FormatIndexOf(*m_pOutput->CurrentMediaType().Subtype()));
  if (format == nullptr || format->rgb) return;
  // Saved because the loop overwrites this slot, and the previously chosen mode is needed
  // afterwards.
  const uint32_t before = formatRead_[format->slot];
  uint32_t accepted = 0;
  for (uint32_t mode : {1u, 2u, 4u}) {
    // Puts the mode on trial where the type builder finds it: mode 2 gives 0x2F, with all modes
    // marked accepted and bob chosen.
    formatRead_[format->slot] = 0x0F | mode << 4;
    CMediaType type;
    // Leaving the loop, not the method, still lets the lines below replace the trial value.
    if (FAILED(BuildFormatType(format->index, &type))) break;
    if (m_pOutput->GetConnected()->QueryAccept(&type) == S_OK) accepted |= mode;
  }
  // The two copies may hold different chosen modes, so each is settled from its own value with the
  // same set of accepted modes.
  formatWorking_[format->slot] = Settle(formatWorking_[format->slot], accepted);
  formatRead_[format->slot] = Settle(before, accepted);
}

// Probes first, so that bits 0-3 of the connected YUV format reflect the present peer. The other
// slots are returned as they were last stored.
STDMETHODIMP MpegVideoDecoderFilter::GetFormatSettings(DWORD* rgb555, DWORD* rgb565, DWORD* rgb24,
                                                       DWORD* rgb32, DWORD* yv12, DWORD* uyvy,
                                                       DWORD* yuy2) {
  if (!AllSet(rgb555, rgb565, rgb24, rgb32, yv12, uyvy, yuy2)) return E_POINTER;
  ProbeInterlaceModes();
  // This order is the slot order of the format table; the same list appears in SetFormatSettings
  // and must stay in step.
  DWORD* out[kFormatCount] = {rgb555, rgb565, rgb24, rgb32, yv12, uyvy, yuy2};
  for (int slot = 0; slot < kFormatCount; ++slot) *out[slot] = formatWorking_[slot];
  return S_OK;
}

// Stores the values as given, in formatWorking_ only. The copy that GetOutputFormatInfo reads
// stays unchanged, and the next probe replaces the accepted bits of the connected YUV format, so a
// caller cannot fix those for good.
STDMETHODIMP MpegVideoDecoderFilter::SetFormatSettings(DWORD rgb555, DWORD rgb565, DWORD rgb24,
                                                       DWORD rgb32, DWORD yv12, DWORD uyvy,
                                                       DWORD yuy2) {
  const DWORD in[kFormatCount] = {rgb555, rgb565, rgb24, rgb32, yv12, uyvy, yuy2};
  for (int slot = 0; slot < kFormatCount; ++slot) formatWorking_[slot] = in[slot];
  return S_OK;
}

}  // namespace kalemdec
