/*
 * Draws text and pictures into one canvas and sends that canvas downstream as a video packet.
 * Commands come as packets on stream 0, told apart by the size of their format block, or as
 * parameter changes; both ways lead to the same drawing methods. Drawing only changes the canvas
 * and widens the dirty area, and an update then delivers the canvas with that area as its target
 * rectangle. Initialize has to obtain the packet that holds the canvas before anything can be
 * drawn or delivered. Run state changes travel separately, as format notifications to the
 * connected components.
 */
#include "stream_components/osd_control.h"

#include <cstring>
#include <initializer_list>

#include "com/activation.h"
#include "dshow/types.h"
#include "framework/class_ids.h"
#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "gui/clipboard.h"
#include "stream_components/internal/osd_text.h"
#include "win32/strings.h"

namespace {

// Black with luma 0 and neutral chroma; the reset pattern the board shows as transparent.
constexpr std::uint32_t kBlackPairs = 0x00800080;
constexpr std::uint32_t kResetPairs = 0x3020C0F0;
// The height announced in the packet's format and used for the target of a full clear; the range
// of "Y" and the dirty area of a reset go by osd::kCanvasHeight instead.
constexpr LONG kCanvasFormatHeight = 600;
// A record field with this value leaves its parameter alone. A record therefore cannot set "Text
// BgColor" to -1, although the parameter's own range begins there.
constexpr LONG kUnchanged = -1;

// The text command record: the fields, then a 32-byte font name that may fill its field.
struct OsdTextRecord {
  // Filled by memcpy from the packet's format block, so the order and width of the fields are the
  // command's layout.
  LONG lSize, lX, lY, lTextColor, lTextBgColor, lTextTspColor, lTextAlpha, lTextBgAlpha, lTextSize,
      lTextStyle;
  CHAR tcFontName[32];
};
// Ten LONGs of 4 bytes and the 32-byte name make 72. ProcessPacket knows a text command by this
// size alone, so a changed field would stop existing senders from being recognised.
static_assert(sizeof(OsdTextRecord) == 72);

X_INT Internal(X_INT parameter) {
  parameter.put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
  return parameter;
}
// The starting value and the default are separate: "Text Color" starts at 0xFFFFFF but has
// 0x010101 as its default.
X_INT Number(void* owner, const OLECHAR* name, LONG value, LONG defaultValue, LONG min, LONG max) {
  return Internal(X_INT(owner, name, nullptr, value, defaultValue, min, max));
}
X_BOOL Flag(void* owner, const OLECHAR* name, LONG value) {
  X_BOOL parameter(owner, name, value, value);
  parameter.put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
  return parameter;
}
X_TEXT Words(void* owner, const OLECHAR* name, const OLECHAR* text) {
  X_TEXT parameter(owner, name, nullptr, 0, 0, {{0, text}});
  parameter.put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
  return parameter;
}
// A text record's style field carries these entry numbers, and SetFont passes them on to the
// font's creation.
X_ENUM Style(void* owner) {
  X_ENUM parameter(owner, u"Text Style", nullptr, 0, 0,
                   {{0, u"Regular"}, {1, u"Bold"}, {2, u"Italic"}, {3, u"Bold Italic"}});
  parameter.put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
  return parameter;
}

// A missing string reads as an empty one; the scoped BSTR frees what get_Text handed out.
std::string TextOf(X_TEXT& parameter) {
  CScopedBstr text;
  parameter.get_Text(&text);
  return text ? Kr4Utf16ToUtf8(static_cast<BSTR>(text)) : std::string();
}

// Takes the text as UTF-8, so names and fonts that arrive in packets are read in that encoding.
void PutText(X_TEXT& parameter, const std::string& text) {
  const CScopedBstr wide(Kr4Utf8ToUtf16(text).c_str());
  parameter.put_Text(wide);
}

// Text that may lack its terminator: no further than `length` bytes.
std::string Bounded(const void* data, std::size_t length) {
  // Stops at the first zero byte or at the limit: a font name that fills all 32 bytes comes back
  // whole, "Arial" padded with zeros as 5 characters.
  const char* text = static_cast<const char*>(data);
  return std::string(text, strnlen(text, length));
}

// Ignores case, so "LOGO.BMP" ends with ".bmp". The length test comes first because a shorter name
// would put the pointer before its start.
bool EndsWith(const std::string& name, const char* ending) {
  const std::size_t n = std::strlen(ending);
  return name.size() >= n && strcasecmp(name.c_str() + name.size() - n, ending) == 0;
}

void Assign(X_INT& parameter, LONG value) {
  if (value != kUnchanged) parameter = value;
}

}  // namespace

CKrOsdControl::CKrOsdControl()
    : m_X(Number(Self(), u"X", 100, 100, 0, osd::kCanvasWidth)),
      m_Y(Number(Self(), u"Y", 100, 100, 0, osd::kCanvasHeight)),
      m_EnableOsd(Flag(Self(), u"Enable OSD", 0)),
      m_ResetOsd(Flag(Self(), u"Reset OSD", 0)),
      m_UpdateOsd(Flag(Self(), u"Update OSD", 0)),
      m_DrawText(Flag(Self(), u"Draw Text", 0)),
      m_DrawImage(Flag(Self(), u"Draw Image", 0)),
      m_TextColor(Number(Self(), u"Text Color", 0xFFFFFF, 0x010101, 0, 0xFFFFFF)),
      m_TextBgColor(Number(Self(), u"Text BgColor", 0, 0, -1, 0xFFFFFF)),
      m_TextAlpha(Number(Self(), u"Text Alpha", 128, 128, 0, 255)),
      m_TextBackgroundAlpha(Number(Self(), u"Text Background Alpha", 128, 128, 0, 255)),
      m_TextSize(Number(Self(), u"Text Size", 16, 16, 8, 40)),
      m_TextStyle(Style(Self())),
      m_TextAntialiasing(Flag(Self(), u"Text Antialiasing", 1)),
      m_BmpAlpha(Number(Self(), u"BMP Alpha", 128, 128, 0, 255)),
      m_GlobalAlpha(Number(Self(), u"Global Alpha", 128, 128, 0, 255)),
      m_Font(Words(Self(), u"Font", u"Arial")),
      m_Text(Words(Self(), u"Text", u"<osd text>")),
      m_FileName(Words(Self(), u"File Name", u"<file name>")),
      m_CalculateTextDimensions(Flag(Self(), u"Calculate Text Dimentions", 0)),
      m_TextWidth(Number(Self(), u"Text Width", 0, 0, 0, 0x7FFFFFFF)),
      m_TextHeight(Number(Self(), u"Text Height", 0, 0, 0, 0x7FFFFFFF)),
      m_TextTspColor(Number(Self(), u"Text TspColor", 0, 0, 0, 0xFFFFFF)) {
  DeclareStreams({0}, {0});  // commands in, the canvas out
  // The list takes the addresses of members, which is why the destructor empties it.
  for (X_PARAMETER* parameter : std::initializer_list<X_PARAMETER*>{&m_X,
                                                                    &m_Y,
                                                                    &m_EnableOsd,
                                                                    &m_ResetOsd,
                                                                    &m_UpdateOsd,
                                                                    &m_DrawText,
                                                                    &m_DrawImage,
                                                                    &m_TextColor,
                                                                    &m_TextBgColor,
                                                                    &m_TextAlpha,
                                                                    &m_TextBackgroundAlpha,
                                                                    &m_TextSize,
                                                                    &m_TextStyle,
                                                                    &m_TextAntialiasing,
                                                                    &m_BmpAlpha,
                                                                    &m_GlobalAlpha,
                                                                    &m_Font,
                                                                    &m_Text,
                                                                    &m_FileName,
                                                                    &m_CalculateTextDimensions,
                                                                    &m_TextWidth,
                                                                    &m_TextHeight})
    m_Parameters.AddTail(parameter);
}

// Frees what is still held when UnInitialize did not run; after it these pointers are null and
// nothing is released twice.
CKrOsdControl::~CKrOsdControl() {
  if (canvasPacket_) canvasPacket_->Release();
  if (pool_) pool_->Release();
  if (font_) DeleteObject(font_);
  // The members die after this body and before the base class, which must not be left with
  // pointers to them.
  m_Parameters.RemoveAll();
}

// May run again without UnInitialize: the pool and the packet are kept, while the canvas is
// blackened and the dirty area emptied.
STDMETHODIMP CKrOsdControl::Initialize(IXmlEntry* pSection) {
  IBaseComponentImpl::Initialize(pSection);
  if (!pool_) {
    CoCreateInstance(CLSID_StreamPacketAllocator, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IStreamPacketAllocator, reinterpret_cast<void**>(&pool_));
  }
  if (!pool_) {
    DebugMessage("CKrOsdControl->PacketAllocator == NULL\n");
    return E_FAIL;
  }
  if (!canvasPacket_) {
    // One buffer is enough, since the same packet is held until UnInitialize and handed out at
    // each delivery.
    if (FAILED(pool_->Activate(1, static_cast<LONG>(osd::kCanvasBufferBytes)))) {
      DebugMessage("CKrOsdControl->PacketAllocator FAILED\n");
      return E_FAIL;
    }
    const HRESULT taken = pool_->GetPacket(&canvasPacket_);
    // A success code without a packet counts as a failure too, because the next line uses the
    // pointer.
    if (FAILED(taken) || !canvasPacket_) return FAILED(taken) ? taken : E_FAIL;
    canvasPacket_->get_Pointer(&canvas_);
  }
  SetFormat();
  osd::FillCanvas(canvas_, kBlackPairs);
  // The black fill is not marked as dirty, so the first update names only what was drawn since.
  dirty_.Clear();
  // The result is not passed on: a font that cannot be made does not fail the initialization, and
  // DrawText tries again.
  SetFontFromParameters();
  return S_OK;
}

// Describes the canvas once per Initialize. Afterwards DeliverCanvas changes only the target
// rectangle inside the packet's format block.
void CKrOsdControl::SetFormat() {
  VIDEOINFOHEADER2 format{};
  format.rcSource = {0, 0, osd::kCanvasWidth, kCanvasFormatHeight};
  format.dwPictAspectRatioX = 4;
  format.dwPictAspectRatioY = 3;
  BITMAPINFOHEADER& bitmap = format.bmiHeader;
  bitmap.biSize = sizeof bitmap;
  bitmap.biWidth = osd::kCanvasWidth;
  bitmap.biHeight = kCanvasFormatHeight;
  bitmap.biPlanes = 1;
  bitmap.biBitCount = 24;
  // Copies the four characters without the string's terminating zero, filling the 32-bit field
  // exactly.
  std::memcpy(&bitmap.biCompression, "422A", 4);
  bitmap.biXPelsPerMeter = 4;
  bitmap.biYPelsPerMeter = 3;
  LONGLONG start = 0, stop = 0;
  canvasPacket_->put_Time(&start, &stop);
  canvasPacket_->put_SyncPointFlag(1);
  canvasPacket_->put_DiscontinuityFlag(0);
  canvasPacket_->put_PreRollFlag(0);
  canvasPacket_->put_OriginalStreamId(0);
  // The length of the picture, not the buffer size that was asked of the pool.
  canvasPacket_->put_ActualDataLength(static_cast<LONG>(osd::kPictureBytes));
  canvasPacket_->put_Format(reinterpret_cast<BYTE*>(&format), sizeof format);
}

// Takes the same locks as OnParameterChanged, so the canvas and font cannot vanish under a drawing
// started by a parameter. The packet goes back before its pool is inactivated.
STDMETHODIMP CKrOsdControl::UnInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  const HRESULT hr = IBaseComponentImpl::UnInitialize(pSection);
  if (canvasPacket_) canvasPacket_->Release();
  canvasPacket_ = nullptr;
  // Points into the released packet's buffer. The drawing methods test it for null to learn
  // whether there is a canvas.
  canvas_ = nullptr;
  if (pool_) {
    pool_->Inactivate();
    pool_->Release();
    pool_ = nullptr;
  }
  if (font_) DeleteObject(font_);
  font_ = 0;
  fontSize_ = fontStyle_ = -1;
  return hr;
}

HRESULT CKrOsdControl::OnStart() {
  NotifyRunState(RunCount(), Paused());
  return S_OK;
}
// The count still reads 1 while the stop hook runs.
HRESULT CKrOsdControl::OnStop() {
  // One is taken off, so that stopping the last run announces 0.
  NotifyRunState(RunCount() - 1, Paused());
  return S_OK;
}
HRESULT CKrOsdControl::OnPause() {
  NotifyRunState(RunCount(), Paused());
  return S_OK;
}
// The pause flag still reads set while the resume hook runs.
HRESULT CKrOsdControl::OnResume() {
  NotifyRunState(RunCount(), 0);
  return S_OK;
}

// Sends two LONGs, the run count and the pause flag, as the format block of a packet without data.
// It goes through NotifyFormat and leaves the canvas packet untouched.
void CKrOsdControl::NotifyRunState(LONG runCount, LONG paused) {
  if (m_OutputConnections.IsEmpty()) return;
  LONG state[2] = {runCount, paused};
  auto* packet = new CStreamPacket();
  packet->put_OriginalStreamId(0);
  packet->put_Format(reinterpret_cast<BYTE*>(state), sizeof state);
  for (POSITION position = m_OutputConnections.GetHeadPosition(); position;) {
    // A local copy of the list's entry: the pointer given to the component is good only during the
    // call.
    KLM_CONNECTION connection = m_OutputConnections.GetNext(position);
    if (connection.pComponent) connection.pComponent->NotifyFormat(&connection, packet);
  }
  // Drops the reference held since creation; a component that wants to keep the packet needs one
  // of its own.
  packet->Release();
}

// A format block of 72 bytes is a text command, one of the image record's size an image command,
// and no format with no data a clear; other sizes are ignored. The discontinuity flag means "show
// it now": the update also delivers what earlier commands without the flag have drawn, and its
// result replaces that of the drawing.
HRESULT CKrOsdControl::ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) {
  if (lStreamId != 0 || !pPacket) return S_OK;
  LONG formatSize = 0, length = 0;
  BYTE *format = nullptr, *data = nullptr;
  pPacket->get_FormatSize(&formatSize);
  pPacket->get_Format(&format);
  pPacket->get_Pointer(&data);
  pPacket->get_ActualDataLength(&length);
  // A length without a pointer counts as no data, so such a packet with no format is a clear.
  if (!data) length = 0;
  if (formatSize == 0 && length == 0) return ClearAndDeliver();
  HRESULT hr = S_OK;
  if (formatSize == sizeof(OsdTextRecord)) hr = ProcessText(format, data, length);
  else if (formatSize == sizeof(KLM_OSD_IMAGE_PARAMETERS)) hr = ProcessImage(format, data, length);
  else return S_OK;
  LONG discontinuity = 0;
  pPacket->get_DiscontinuityFlag(&discontinuity);
  return discontinuity ? UpdateOsd() : hr;
}

// The fields are stored in the parameters before drawing and stay in force for later commands. A
// record without data changes the settings and draws nothing.
HRESULT CKrOsdControl::ProcessText(const BYTE* format, const BYTE* data, LONG length) {
  OsdTextRecord record;
  // Copied out, so the sender's block need not be aligned for LONGs.
  std::memcpy(&record, format, sizeof record);
  Assign(m_X, record.lX);
  Assign(m_Y, record.lY);
  Assign(m_TextColor, record.lTextColor);
  Assign(m_TextBgColor, record.lTextBgColor);
  Assign(m_TextTspColor, record.lTextTspColor);
  Assign(m_TextAlpha, record.lTextAlpha);
  Assign(m_TextBackgroundAlpha, record.lTextBgAlpha);
  Assign(m_TextSize, record.lTextSize);
  if (record.lTextStyle != kUnchanged) m_TextStyle = record.lTextStyle;
  const std::string face = Bounded(record.tcFontName, sizeof record.tcFontName);
  if (!face.empty()) PutText(m_Font, face);
  // The font is looked at again only if the record names a face, size or style; SetFont then keeps
  // the present one when all three are equal.
  if (!face.empty() || record.lTextSize != kUnchanged || record.lTextStyle != kUnchanged)
    SetFontFromParameters();
  if (length <= 0) return S_OK;
  return DrawText(m_X, m_Y, Bounded(data, static_cast<std::size_t>(length)), m_TextColor,
                  m_TextBgColor, m_TextAlpha, m_TextBackgroundAlpha);
}

HRESULT CKrOsdControl::ProcessImage(const BYTE* format, const BYTE* data, LONG length) {
  KLM_OSD_IMAGE_PARAMETERS record;
  std::memcpy(&record, format, sizeof record);
  Assign(m_X, record.lX);
  Assign(m_Y, record.lY);
  Assign(m_BmpAlpha, record.lImageAlpha);
  // This field decides what the data is: 0 means a packed DIB with its pixels, any other value the
  // name of a file to load.
  if (record.lImageFileName == 0) {
    osd::DibImage image;
    const HRESULT hr = osd::ReadPackedDib(data, static_cast<std::size_t>(length), &image);
    return FAILED(hr) ? hr : DrawDib(image, m_X, m_Y);
  }
  PutText(m_FileName, Bounded(data, static_cast<std::size_t>(length)));
  return DrawImageFromFile(1);
}

// The base class handles the change first, and one it refuses triggers nothing. The action is then
// chosen by the parameter's name, under both mutexes.
HRESULT CKrOsdControl::OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) {
  const HRESULT hr = IBaseComponentImpl::OnParameterChanged(pOwn, pGiven);
  if (FAILED(hr)) return hr;
  CBothMutexes lock(*this);
  // A parameter without a name becomes an empty string, which matches none of the branches.
  const std::u16string name = pOwn->get_Name() ? pOwn->get_Name() : u"";
  // Triggers run once and read 0 afterwards.
  auto trigger = [](X_BOOL& flag) {
    if (flag == 0) return false;
    // Cleared before the action runs, so the flag reads 0 even if the action fails.
    flag = 0;
    return true;
  };
  HRESULT result = S_OK;
  if (name == u"Reset OSD") result = trigger(m_ResetOsd) ? ResetOsd() : S_OK;
  else if (name == u"Update OSD") result = trigger(m_UpdateOsd) ? UpdateOsd() : S_OK;
  else if (name == u"Draw Text") result = trigger(m_DrawText) ? DrawParameterText() : S_OK;
  else if (name == u"Draw Image") result = DrawImageFromFile(pOwn->get_Value());
  else if (name == u"Text Size" || name == u"Text Style" || name == u"Font")
    result = SetFontFromParameters();
  else if (name == u"Calculate Text Dimentions") result = CalculateTextDimensions();
  // A failed action outweighs the base class's result; otherwise that result is returned
  // unchanged, including success codes other than S_OK.
  return FAILED(result) ? result : hr;
}

// Changes the canvas without delivering it. The whole canvas becomes the dirty area, so the next
// update covers what the reset wiped out.
HRESULT CKrOsdControl::ResetOsd() {
  if (!canvas_) return E_FAIL;
  osd::FillCanvas(canvas_, kResetPairs);
  dirty_.Clear();
  dirty_.Grow(0, 0, osd::kCanvasWidth, osd::kCanvasHeight);
  return S_OK;
}

// The area is emptied whatever the delivery returned, so the next update names only later drawing.
// The canvas itself keeps its contents.
HRESULT CKrOsdControl::UpdateOsd() {
  const HRESULT hr = DeliverCanvas(dirty_.Rect());
  dirty_.Clear();
  return hr;
}

HRESULT CKrOsdControl::ClearAndDeliver() {
  HRESULT hr = ResetOsd();
  const RECT whole{0, 0, osd::kCanvasWidth, kCanvasFormatHeight};
  // The cleared canvas goes out twice, the second time only if the first delivery succeeded.
  for (int i = 0; i < 2 && SUCCEEDED(hr); ++i) hr = DeliverCanvas(whole);
  dirty_.Clear();
  return hr;
}

// Each delivery carries the whole canvas; the target rectangle tells the receiver which part is
// meant.
HRESULT CKrOsdControl::DeliverCanvas(const RECT& target) {
  if (!canvasPacket_) return E_FAIL;
  BYTE* format = nullptr;
  canvasPacket_->get_Format(&format);
  // Written straight into the packet's own format block, so SetFormat must have run first.
  std::memcpy(format + offsetof(VIDEOINFOHEADER2, rcTarget), &target, sizeof target);
  canvasPacket_->AddRef();
  const HRESULT hr = Deliver(canvasPacket_);
  canvasPacket_->Release();
  return hr;
}

HRESULT CKrOsdControl::DrawBitmap(const osd::DibImage& image, int x, int y, int alpha) {
  if (!canvas_) return E_FAIL;
  osd::BlitDib(canvas_, image.header, image.pixels.data(), x, y, alpha);
  // Grows by edges, not by size: a 100 x 50 picture at (10, 20) adds the area from (10, 20) to
  // (110, 70).
  dirty_.Grow(x, y, x + image.header.biWidth, y + image.header.biHeight);
  return S_OK;
}

HRESULT CKrOsdControl::DrawImage32(const osd::DibImage& image, int x, int y) {
  return DrawBitmap(image, x, y, 0);
}

// Bypasses the dirty area: this picture is not added to it, and what was gathered before still
// waits for the next UpdateOsd.
HRESULT CKrOsdControl::DrawAndDeliver(const osd::DibImage& image, int x, int y, int alpha) {
  if (!canvas_) return E_FAIL;
  osd::BlitDib(canvas_, image.header, image.pixels.data(), x, y, alpha);
  return DeliverCanvas({x, y, image.header.biWidth, image.header.biHeight});
}

HRESULT CKrOsdControl::DrawBitmapAndDeliver(const osd::DibImage& image, int x, int y, int alpha) {
  return DrawAndDeliver(image, x, y, alpha);
}

HRESULT CKrOsdControl::DrawImage32AndDeliver(const osd::DibImage& image, int x, int y) {
  return DrawAndDeliver(image, x, y, 0);
}

// A file that cannot be read returns its error before the canvas is touched.
HRESULT CKrOsdControl::DrawBmpFileAndDeliver(const std::string& name, int x, int y, int alpha) {
  osd::DibImage image;
  const HRESULT hr = osd::ReadBmpFile(name, &image);
  return FAILED(hr) ? hr : DrawBitmapAndDeliver(image, x, y, alpha);
}

HRESULT CKrOsdControl::DrawTgaFileAndDeliver(const std::string& name, int x, int y) {
  osd::DibImage image;
  const HRESULT hr = osd::ReadTgaFile(name, &image);
  return FAILED(hr) ? hr : DrawImage32AndDeliver(image, x, y);
}

// 24-bit pictures take "BMP Alpha", 32-bit ones their own.
HRESULT CKrOsdControl::DrawDib(const osd::DibImage& image, int x, int y) {
  return image.header.biBitCount == 24 ? DrawBitmap(image, x, y, m_BmpAlpha)
                                       : DrawImage32(image, x, y);
}

HRESULT CKrOsdControl::DrawImageFromFile(LONG flag) {
  m_DrawImage = flag;
  if (flag == 0) return S_OK;
  // Back to 0 before the file is read, so the trigger is spent even when reading fails.
  m_DrawImage = 0;
  const std::string name = TextOf(m_FileName);
  // No file name means the picture comes from the clipboard.
  if (name.empty()) return DrawClipboard();
  osd::DibImage image;
  HRESULT hr = S_OK;
  // The ending alone picks the reader; a name with another ending draws nothing and still returns
  // S_OK.
  if (EndsWith(name, ".bmp")) hr = osd::ReadBmpFile(name, &image);
  else if (EndsWith(name, ".tga")) hr = osd::ReadTgaFile(name, &image);
  else return S_OK;
  return FAILED(hr) ? hr : DrawDib(image, m_X, m_Y);
}

HRESULT CKrOsdControl::DrawClipboard() {
  if (!OpenClipboard(0)) return E_FAIL;
  osd::DibImage image;
  // Returned when the clipboard holds no DIB.
  HRESULT hr = E_INVALIDARG;
  if (HANDLE memory = GetClipboardData(CF_DIB)) {
    const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
    hr = osd::ReadPackedDib(bytes, GlobalSize(memory), &image);
    // The memory belongs to the clipboard, so it is unlocked but not freed.
    GlobalUnlock(memory);
  }
  CloseClipboard();
  // Drawn from the image's own pixels once the clipboard is closed, so other programs are kept
  // from it only while it is read.
  return FAILED(hr) ? hr : DrawDib(image, m_X, m_Y);
}

// A size above 40 becomes 40 and a negative one 8, so 50 gives 40 and -3 gives 8.
HRESULT CKrOsdControl::SetFont(const std::string& face, LONG style, LONG size) {
  if (size > 40) size = 40;
  if (size < 0) size = 8;
  if (font_ && face == fontFace_ && style == fontStyle_ && size == fontSize_) return S_OK;
  // Noted before the font is made. If that fails, font_ is null and the comparison above cannot
  // match, so the next call tries again.
  fontFace_ = face;
  fontStyle_ = style;
  fontSize_ = size;
  if (font_) DeleteObject(font_);
  font_ = osd::CreateOsdFont(face, style, size);
  return font_ ? S_OK : E_FAIL;
}

HRESULT CKrOsdControl::SetFontFromParameters() {
  return SetFont(TextOf(m_Font), m_TextStyle, m_TextSize);
}

// Without a font or a canvas the text is skipped and S_OK returned, whereas DrawBitmap fails
// without a canvas.
HRESULT CKrOsdControl::DrawText(int x, int y, const std::string& text, COLORREF color,
                                LONG backColor, int alpha, int backAlpha) {
  if (!font_) SetFontFromParameters();
  if (!font_ || !canvas_) return S_OK;
  osd::DibImage rendered;
  const HRESULT hr = osd::RenderOsdText(text, font_, backColor, alpha, &rendered);
  // S_FALSE ends the call as a success with nothing drawn, and "Text Width" and "Text Height" keep
  // their values.
  if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
  m_TextWidth = rendered.header.biWidth;
  m_TextHeight = rendered.header.biHeight;
  // Both alphas already go into the text picture here, so it is drawn as a 32-bit image without a
  // further one.
  return DrawImage32(osd::TextPicture(rendered, color, backColor, alpha, backAlpha), x, y);
}

HRESULT CKrOsdControl::DrawParameterText() {
  return DrawText(m_X, m_Y, TextOf(m_Text), static_cast<COLORREF>(LONG(m_TextColor)), m_TextBgColor,
                  m_TextAlpha, m_TextBackgroundAlpha);
}

// Draws the text as well as measuring it. The measuring has to come last, because DrawText stores
// the size of the rendered picture in the same two parameters.
HRESULT CKrOsdControl::CalculateTextDimensions() {
  if (!font_) SetFontFromParameters();
  if (!font_) return S_OK;
  const HRESULT drawn = DrawParameterText();
  if (FAILED(drawn)) return drawn;
  SIZE extent{};
  if (!osd::MeasureText(TextOf(m_Text), font_, &extent)) return E_FAIL;
  m_TextWidth = extent.cx;
  m_TextHeight = extent.cy;
  return S_OK;
}
