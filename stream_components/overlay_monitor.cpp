/*
 * Keeps the newest audio levels and packet sizes and paints them, with time codes and caption
 * bytes, straight into each video picture. Audio and encoded packets only update members: the
 * peaks, the held peaks and a ring of sizes. A packet on stream 0 then goes through DrawFrame,
 * which checks its size and calls the drawing methods that are switched on. They write through
 * BoardFrame, whose null pointers for places outside the picture do the clipping. Later drawings
 * lie over earlier ones, with the meter last.
 */
#include "stream_components/overlay_monitor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "framework/klm_enums.h"
#include "stream_components/internal/video_bitmap.h"

namespace {

constexpr LONG kEncodedStream = 100;
constexpr int kLogoLeft = 16, kLogoTop = 16;
constexpr int kWaveFormatBytes = 14;  // WAVEFORMAT, whose nBlockAlign is at byte 12
// Two 16-bit samples, left and right.
constexpr int kStereoFrameBytes = 4;
constexpr LONG kLongBurst = 500;  // sample frames after which the current peaks restart

X_ENUM TimeCodeFormat(void* owner, const OLECHAR* name) {
  return X_ENUM(owner, name, nullptr, 0, 0, {{0, u"Frames"}, {1, u"Time"}, {2, u"TimeCode"}});
}

// The packet's bytes when it has at least `count` of them, else null.
const BYTE* BytesOf(IStreamPacket* packet, std::int64_t count) {
  // Both start out empty, so a getter that fails without writing leads to the null result.
  BYTE* data = nullptr;
  LONG length = 0;
  if (!packet) return nullptr;
  packet->get_Pointer(&data);
  packet->get_ActualDataLength(&length);
  return data && length >= count ? data : nullptr;
}

// Writes a meter byte: blended by the opacity t (1 .. 99), or the colour itself.
void Paint(BYTE* at, int colour, int t) {
  // A null place lies outside the picture and is skipped. With t = 50, a byte of 100 and colour
  // 255 give (5000 + 12750) / 100 = 177.
  if (at) *at = BYTE(t >= 100 ? colour : (*at * (100 - t) + colour * t) / 100);
}

struct MeterColour {
  int y, cb, cr;
};

}  // namespace

// Owns one reference to each packet it keeps, so their bytes can be read for as long as the holder
// lives. Copying is deleted because a copy would release the same references again.
struct COverlayMonitor::Chained {
  IStreamPacket *vitc = nullptr, *ltc = nullptr, *caption = nullptr;

  // Keeps the first packet of each kind and releases every other one.
  explicit Chained(IStreamPacket* frame) {
    IStreamPacket* packet = nullptr;
    for (HRESULT hr = frame->get_FirstChainedPacket(&packet); SUCCEEDED(hr) && packet;
         hr = frame->get_NextChainedPacket(&packet)) {
      LONG id = 0;
      packet->get_FormatID(&id);
      IStreamPacket** slot = id == FID_TIMECODE_VITC_RAW    ? &vitc
                             : id == FID_TIMECODE_LTC_RAW   ? &ltc
                             : id == FID_CLOSED_CAPTION_RAW ? &caption
                                                            : nullptr;
      // A second packet of a kind finds its slot taken and is released like one of an unknown
      // kind, so each reference is given back exactly once.
      if (slot && !*slot) *slot = packet;
      else packet->Release();
    }
  }
  ~Chained() {
    for (IStreamPacket* kept : {vitc, ltc, caption})
      if (kept) kept->Release();
  }
  Chained(const Chained&) = delete;
  Chained& operator=(const Chained&) = delete;
};

COverlayMonitor::COverlayMonitor()
    : m_AudioMeterOn(Self(), u"Audio Meter On", 1, 1),
      m_ClosedCaptionOn(Self(), u"Closed Caption On", 0, 0),
      m_VitcOn(Self(), u"VITC Time Code On", 0, 0),
      m_VitcFormat(TimeCodeFormat(Self(), u"VITC TimeCode Format")),
      m_LtcOn(Self(), u"LTC Time Code On", 0, 0),
      m_LtcFormat(TimeCodeFormat(Self(), u"LTC TimeCode Format")),
      m_MeterTransparency(Self(), u"Audio Meter Transparency", u"%", 50, 50, 0, 100),
      m_RateOn(Self(), u"Rate Display On", 0, 0),
      m_RateScale(Self(), u"Rate Display Scale", nullptr, 1000, 1000, 10, 10000),
      m_LogoOn(Self(), u"Logo On", 0, 0) {
  // Draws into the pictures of 0 in place and delivers nothing.
  DeclareStreams({0, 1, kEncodedStream}, {});
  // The list gets the addresses of members, which is why the destructor empties it before those
  // members are destroyed.
  for (X_PARAMETER* parameter : std::initializer_list<X_PARAMETER*>{
           &m_AudioMeterOn, &m_ClosedCaptionOn, &m_VitcOn, &m_VitcFormat, &m_LtcOn, &m_LtcFormat,
           &m_MeterTransparency, &m_RateOn, &m_RateScale})
    m_Parameters.AddTail(parameter);
}

COverlayMonitor::~COverlayMonitor() { m_Parameters.RemoveAll(); }

// Returns the base's result alone. Whether the logo was loaded is asked when drawing, so a missing
// one does not stop the component.
STDMETHODIMP COverlayMonitor::Initialize(IXmlEntry* pSection) {
  const HRESULT hr = IBaseComponentImpl::Initialize(pSection);
  CBothMutexes lock(*this);
  logo_.Load(monitor::kLogoResource);
  glyphs_.Load(monitor::kGlyphsResource);
  return hr;
}

STDMETHODIMP COverlayMonitor::UnInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  const HRESULT hr = IBaseComponentImpl::UnInitialize(pSection);
  logo_.Free();
  glyphs_.Free();
  return hr;
}

// Starts the meters from silence. The packet sizes are kept, so the rate plot runs on across a
// restart.
HRESULT COverlayMonitor::OnStart() {
  peakLeft_ = peakRight_ = heldLeft_ = heldRight_ = 0;
  lastMediaStart_ = 0;
  return S_OK;
}

HRESULT COverlayMonitor::OnStop() {
  peakLeft_ = peakRight_ = heldLeft_ = heldRight_ = 0;
  return S_OK;
}

// The base handles the change first, and its failure ends the call. Names without a setter here
// get only the base's handling.
HRESULT COverlayMonitor::OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) {
  const HRESULT hr = IBaseComponentImpl::OnParameterChanged(pOwn, pGiven);
  if (FAILED(hr)) return hr;
  // A string must not be built from a null pointer, so a parameter without a name counts as an
  // empty one, which matches no setter.
  const std::u16string name = pOwn->get_Name() ? pOwn->get_Name() : u"";
  const LONG value = pOwn->get_Value();
  if (name == u"Logo On") put_LogoOn(value);
  else if (name == u"Audio Meter On") put_AudioMeterOn(value);
  else if (name == u"VITC Time Code On") put_VitcTimeCodeOn(value);
  else if (name == u"VITC TimeCode Format") put_VitcTimeCodeFormat(value);
  return hr;
}

HRESULT COverlayMonitor::put_LogoOn(LONG on) {
  m_LogoOn = on;
  return S_OK;
}

HRESULT COverlayMonitor::put_AudioMeterOn(LONG on) {
  m_AudioMeterOn = on;
  return S_OK;
}

HRESULT COverlayMonitor::put_VitcTimeCodeOn(LONG on) {
  m_VitcOn = on;
  return S_OK;
}

HRESULT COverlayMonitor::put_VitcTimeCodeFormat(LONG format) {
  m_VitcFormat = format;
  return S_OK;
}

HRESULT COverlayMonitor::ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) {
  if (!pPacket) return S_OK;
  if (lStreamId == 0) DrawFrame(pPacket);
  else if (lStreamId == 1) TakeAudio(pPacket);
  else if (lStreamId == kEncodedStream) TakeEncodedSize(pPacket);
  return S_OK;
}

void COverlayMonitor::TakeEncodedSize(IStreamPacket* packet) {
  LONG length = 0;
  packet->get_ActualDataLength(&length);
  rates_[rateIndex_] = length;
  // rateIndex_ is the slot to write next, so the newest size lies one before it. After slot 2047
  // it returns to 0 and overwrites the oldest.
  rateIndex_ = (rateIndex_ + 1) % kRateHistory;
}

// 16-bit stereo: a packet whose format is no WAVEFORMAT, or whose block align cannot hold a
// sample frame, is passed over.
void COverlayMonitor::TakeAudio(IStreamPacket* packet) {
  BYTE* format = nullptr;
  LONG formatSize = 0, length = 0;
  packet->get_Format(&format);
  packet->get_FormatSize(&formatSize);
  if (!format || formatSize < kWaveFormatBytes) return;
  // The block align is put together from its low and high byte, which needs no aligned format
  // block: bytes 4 and 0 give 4.
  const int blockAlign = format[12] | format[13] << 8;
  const BYTE* data = BytesOf(packet, 0);
  packet->get_ActualDataLength(&length);
  if (blockAlign < kStereoFrameBytes || !data || length <= 0) return;
  // An incomplete frame at the end is dropped: 4098 bytes at a block align of 4 are 1024 frames.
  const LONG frames = length / blockAlign;
  // Packets of up to 500 frames add to the running peaks, and only a longer one restarts them,
  // apart from start and stop.
  if (frames > kLongBurst) peakLeft_ = peakRight_ = 0;
  for (LONG f = 0; f < frames; ++f) {
    std::int16_t sample[2];
    // Copied because the data need not be aligned for 16-bit access. Only the first two samples of
    // a block are read; the step by blockAlign passes over further channels.
    std::memcpy(sample, data + std::size_t(f) * blockAlign, sizeof sample);
    // Widened before abs, since -32768 becomes 32768, which 16 bits cannot hold.
    peakLeft_ = std::max(peakLeft_, std::abs(int(sample[0])));
    peakRight_ = std::max(peakRight_, std::abs(int(sample[1])));
  }
  // The held peaks only grow until the next start or stop, so they outlast a restart of the
  // current ones.
  heldLeft_ = std::max(heldLeft_, peakLeft_);
  heldRight_ = std::max(heldRight_, peakRight_);
}

// Frames with fewer bytes than their format promises are left alone; everything drawn is
// clipped to the frame.
void COverlayMonitor::DrawFrame(IStreamPacket* packet) {
  // Lives to the end of the method because the caption and time code bytes below belong to its
  // packets.
  const Chained chained(packet);
  BITMAPINFOHEADER bitmap;
  if (!VideoBitmapOf(packet, &bitmap) || bitmap.biWidth <= 0 || bitmap.biHeight <= 0) return;
  const int width = bitmap.biWidth, height = bitmap.biHeight;
  // Two bytes per pixel, multiplied in 64 bits so that large dimensions cannot overflow. The const
  // is cast away because the picture itself is drawn into.
  BYTE* data = const_cast<BYTE*>(BytesOf(packet, std::int64_t{2} * width * height));
  if (!data) return;
  FrameTimes times{};
  LONGLONG stop = 0;
  packet->get_Time(&times.start, &stop);
  packet->get_MediaTime(&times.mediaStart, &stop);
  lastMediaStart_ = times.mediaStart;
  const monitor::BoardFrame frame(data, width, height);
  // Above 288 lines, positions are measured in half the height: 576 lines give 288, which puts the
  // caption at 224 and the time codes at 256. DrawRate and DrawMeter measure the same way.
  const int field = height > 288 ? height / 2 : height;

  if (m_LogoOn == 1) DrawLogo(frame);
  if (m_ClosedCaptionOn == 1) {
    const BYTE* caption = BytesOf(chained.caption, 2);
    char text[16] = " ---- ";
    // Both texts are six characters long, so the dashes and the values cover the same place.
    if (caption) std::snprintf(text, sizeof text, " %02X%02X ", caption[0], caption[1]);
    monitor::DrawGlyphs(glyphs_, text, 16, field - 64, frame);
  }
  if (m_VitcOn == 1)
    monitor::DrawGlyphs(glyphs_, TimeCodeText(m_VitcFormat, times, chained.vitc), 16, field - 32,
                        frame);
  if (m_LtcOn == 1)
    monitor::DrawGlyphs(glyphs_, TimeCodeText(m_LtcFormat, times, chained.ltc), 144, field - 32,
                        frame);
  if (m_RateOn == 1) DrawRate(frame);
  if (m_AudioMeterOn == 1) DrawMeter(frame);
}

// Writes the inverted bitmap into the luma only, so the picture's own chroma still tints the logo.
void COverlayMonitor::DrawLogo(const monitor::BoardFrame& frame) {
  if (!logo_.Loaded()) return;
  for (int row = 0; row < logo_.Height(); ++row)
    for (int c = 0; c < logo_.Width(); ++c)
      if (BYTE* luma = frame.Luma(kLogoLeft + c, kLogoTop + row))
        *luma = BYTE(255 - logo_.Row(row)[c]);
}

std::string COverlayMonitor::TimeCodeText(LONG format, const FrameTimes& times,
                                          IStreamPacket* timeCode) const {
  char text[48];
  if (format == 0) {
    // Only the low 32 bits are shown, as a signed number: a media start of 25 gives " 00000025 *
    // ".
    std::snprintf(text, sizeof text, " %08d * ", std::int32_t(std::uint32_t(times.mediaStart)));
    return text;
  }
  if (format == 1) {
    std::snprintf(text, sizeof text, " %s ", monitor::TenthsClock(times.start / 1000000).c_str());
    return text;
  }
  const BYTE* b = BytesOf(timeCode, 8);
  // The AND is 0xFF only when all four bytes are, which counts as no time code, as does a packet
  // under 8 bytes.
  if (!b || (b[0] & b[1] & b[2] & b[3]) == 0xFF) return " --:--:--.-- ";
  // Each byte holds one digit, units before tens, from frames up to hours; the masks drop the
  // other bits. Bytes 4 1 3 2 2 1 0 1 give " 10:12:23.14 ".
  std::snprintf(text, sizeof text, " %02d:%02d:%02d.%02d ", (b[6] & 15) + 10 * (b[7] & 3),
                10 * (b[5] & 7) + (b[4] & 15), 10 * (b[3] & 7) + (b[2] & 15),
                (b[0] & 15) + 10 * (b[1] & 3));
  return text;
}

// Column x inverts the luma at the height of the size x packets before the newest.
void COverlayMonitor::DrawRate(const monitor::BoardFrame& frame) {
  const int field = frame.Lines() > 288 ? frame.Lines() / 2 : frame.Lines();
  // At least 1, because it divides below.
  const LONG scale = std::max<LONG>(m_RateScale, 1);
  for (int x = 0; x < frame.Width(); ++x) {
    // The remainder of a negative number is negative in C++, hence the second step: with
    // rateIndex_ 3 and x 5, -3 becomes slot 2045. Columns from 2048 on repeat the history.
    const int slot = ((rateIndex_ - 1 - x) % kRateHistory + kRateHistory) % kRateHistory;
    // At a scale of 1000, a packet of 50000 bytes is marked 50 lines above the field's bottom
    // line; larger values stop at the top.
    const int v = int(std::clamp<LONG>(rates_[slot] / scale, 0, std::max(field - 1, 0)));
    if (BYTE* luma = frame.Luma(x, field - 1 - v)) *luma = BYTE(255 - *luma);
  }
}

void COverlayMonitor::DrawMeter(const monitor::BoardFrame& frame) {
  const int field = frame.Lines() > 288 ? frame.Lines() / 2 : frame.Lines();
  const int rows = field - 32, t = m_MeterTransparency;
  if (rows <= 0 || t <= 0) return;
  // Full scale fills all rows. With 256 rows, a peak of 16384 gives 128.
  const auto barHeight = [rows](int peak) { return int(std::int64_t(peak) * rows / 32767); };
  const int left = barHeight(peakLeft_), right = barHeight(peakRight_);
  const int heldLeft = barHeight(heldLeft_), heldRight = barHeight(heldRight_);
  // In the last 32 columns the left bar takes 0 to 5, the scale marks 6 and 7, and the right bar 8
  // to 13.
  const int x0 = frame.Width() - 32, markEvery = rows / 10;
  for (int i = 0; i < rows; ++i) {
    const int y = field - 17 - i;
    // Green, then yellow, then red: with 256 rows the changes come at rows 170 and 224.
    const MeterColour colour = i < 2 * rows / 3   ? MeterColour{255, 0, 0}
                               : i < 7 * rows / 8 ? MeterColour{255, 0, 128}
                                                  : MeterColour{128, 64, 255};
    // Luma pixels [first, first + count) and their pairs' chroma.
    const auto bar = [&](int first, int count) {
      for (int p = first; p < first + count; ++p) Paint(frame.Luma(x0 + p, y), colour.y, t);
      // Steps by two because a pair of pixels shares its chroma; painting it for both would blend
      // it twice.
      for (int p = first; p < first + count; p += 2) {
        Paint(frame.Cb(x0 + p, y), colour.cb, t);
        Paint(frame.Cr(x0 + p, y), colour.cr, t);
      }
    };
    // The bar fills the rows below the current peak, and the held peak adds a single row. In
    // silence that is row 0, which stays visible as a base line.
    if (i < left || i == heldLeft) bar(0, 6);
    if (i < right || i == heldRight) bar(8, 6);
    // With fewer than 10 rows markEvery is 0, and the first test keeps it from being used as a
    // divisor.
    if (markEvery > 0 && i % markEvery == 0) bar(6, 2);
  }
}
