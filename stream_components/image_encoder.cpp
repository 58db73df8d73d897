/*
 * Turns 4:2:2 pictures into complete BMP files, each written into a packet from a pool that holds
 * just one. A source packet is checked and its format copied, an output packet is taken, and the
 * media time decides whether a grab is due. A due picture is converted to packed bottom-up 24-bit
 * rows in a fixed buffer, then scaled, padded and given its headers in the output packet, which is
 * delivered and, if asked for, copied to the clipboard. Initialize has to create the pool before
 * packets can be processed, and each start resets the grab timing.
 */
#include "stream_components/image_encoder.h"

#include <algorithm>
#include <cstring>

#include "com/activation.h"
#include "framework/class_ids.h"
#include "framework/klm_enums.h"
#include "gui/clipboard.h"
#include "gui/types.h"

namespace {

// The source's VIDEOINFOHEADER2 and the BITMAPINFOHEADER inside it.
constexpr LONG kFormatBytes = 112;
// 72 bytes precede the 40-byte bitmap header, which together make up the 112 of the format block.
constexpr int kBitmapHeaderAt = 72;
constexpr int kFileHeaderBytes = 14;
// 14 + 40 = 54, also the offset of the first pixel row in the file.
constexpr int kHeadersBytes = kFileHeaderBytes + sizeof(BITMAPINFOHEADER);
// The largest board picture, and the conversion buffer that holds it in 24 bits.
constexpr int kMaxWidth = 720;
constexpr int kMaxHeight = 600;
constexpr std::size_t kConversionBytes = 3 * kMaxWidth * kMaxHeight;
// Above this many lines the board stores one field after the other.
constexpr int kFieldLines = 288;
// Lines the pool packet holds beyond the image, which cover the headers.
constexpr LONG kSpareLines = 20;

// BMP rows end on a multiple of four bytes: width 5 needs 15 bytes and takes 16.
std::size_t RowBytes(LONG width) { return (3 * static_cast<std::size_t>(width) + 3) & ~3u; }
std::size_t ImageBytes(LONG width, LONG height) {
  return RowBytes(width) * static_cast<std::size_t>(height);
}

// memcpy because the file header's 32-bit fields lie at offsets such as 2 and 6, which are not
// aligned for direct stores.
void Put16(std::uint8_t* at, std::uint16_t value) { std::memcpy(at, &value, 2); }
void Put32(std::uint8_t* at, std::uint32_t value) { std::memcpy(at, &value, 4); }

// Packed rows of 3 x width bytes spread to 4-byte rows, from the last row back.
void PadRows(std::uint8_t* rows, LONG width, LONG height) {
  const std::size_t packed = 3 * static_cast<std::size_t>(width), padded = RowBytes(width);
  if (packed == padded) return;
  // Each row moves towards the end of the buffer, so going forwards would overwrite rows not yet
  // moved. At width 5, row 2 goes from byte 30 to byte 32, overlapping itself, hence memmove. The
  // buffer must have room for the padded size.
  for (LONG r = height - 1; r >= 0; --r) {
    std::memmove(rows + padded * r, rows + packed * r, packed);
    std::memset(rows + padded * r + packed, 0, padded - packed);
  }
}

}  // namespace

// What one source packet supplies. The format is a copy, but picture points into the packet's own
// data and is valid only as long as that packet is.
struct CImageEncoder::Source {
  std::uint8_t format[kFormatBytes];
  const std::uint8_t* picture;
  int width, height;
  LONGLONG start, stop, mediaStart, mediaStop;
};

CImageEncoder::CImageEncoder()
    : m_ImageFormat(Self(), u"Image Format", nullptr, IMF_RGB24, IMF_RGB24,
                    {{IMF_RGB24, u"RGB24"}, {IMF_RGB24_GRAY, u"RGB24 Gray"}}),
      m_ImageWidth(Self(), u"Image Width", u"", 720, 720, 4, 2000, 4, 1, 1, 0),
      m_ImageHeight(Self(), u"Image Height", u"", 540, 540, 4, 1500, 1, 1, 1, 0),
      m_ImageDistance(Self(), u"Image Distance", u"", 1, 1, 1, 5000, 1, 1, 1, 0),
      m_ImageField(Self(), u"Image Field", nullptr, SIF_TOP_FIELD_DUPLICATED,
                   SIF_TOP_FIELD_DUPLICATED,
                   {{SIF_TOP_FIELD_DUPLICATED, u"Top Field"},
                    {SIF_BOTTOM_FIELD_DUPLICATED, u"Bottom Field"},
                    {SIF_BOTH_FIELDS, u"Both Fields"}}),
      m_CopyToClipboard(Self(), u"Copy To Clipboard", 0, 0),
      m_pPool(nullptr),
      m_Conversion(new std::uint8_t[kConversionBytes]),
      m_lGrabPosition(0),
      m_bFirstSeen(false),
      m_llFirstMediaStart(0) {
  DeclareStreams({0}, {0});
  m_ImageDistance.put_AccessFlags(m_ImageDistance.get_AccessFlags() | X_TYPE_ACCESS_INTERNAL);
  for (X_PARAMETER* parameter :
       {static_cast<X_PARAMETER*>(&m_ImageFormat), static_cast<X_PARAMETER*>(&m_ImageWidth),
        static_cast<X_PARAMETER*>(&m_ImageHeight), static_cast<X_PARAMETER*>(&m_ImageDistance),
        static_cast<X_PARAMETER*>(&m_ImageField), static_cast<X_PARAMETER*>(&m_CopyToClipboard)})
    m_Parameters.AddTail(parameter);
}

CImageEncoder::~CImageEncoder() {
  // The entries are addresses of this object's own members, so the list is emptied before those
  // are destroyed.
  m_Parameters.RemoveAll();
  if (m_pPool) m_pPool->Release();
}

// An existing pool is kept and activated again. Failure to create or activate it is reported as
// -1, whatever the underlying error was.
STDMETHODIMP CImageEncoder::Initialize(IXmlEntry* pSection) {
  IBaseComponentImpl::Initialize(pSection);
  if (!m_pPool)
    CoCreateInstance(CLSID_StreamPacketAllocator, nullptr, CLSCTX_INPROC_SERVER,
                     IID_IStreamPacketAllocator, reinterpret_cast<void**>(&m_pPool));
  if (!m_pPool) {
    DebugMessage("CImageEncoder->PacketAllocator == NULL\n");
    return HRESULT(-1);
  }
  // One packet with 20 lines to spare: 720 x 540 asks for 2160 x 560 = 1209600 bytes, while image
  // and headers need 1166454.
  const HRESULT hr = m_pPool->Activate(
      1, static_cast<LONG>(RowBytes(m_ImageWidth) * (m_ImageHeight + kSpareLines)));
  if (FAILED(hr)) {
    DebugMessage("CImageEncoder->PacketAllocator FAILED\n");
    return HRESULT(-1);
  }
  return hr;
}

STDMETHODIMP CImageEncoder::UnInitialize(IXmlEntry* pSection) {
  CBothMutexes lock(*this);
  const HRESULT hr = IBaseComponentImpl::UnInitialize(pSection);
  if (m_pPool) {
    m_pPool->Inactivate();
    m_pPool->Release();
    // With the pointer null, later requests for a packet return E_FAIL, and Initialize creates a
    // new pool.
    m_pPool = nullptr;
  }
  return hr;
}

// Returns once m_Mutex1 could be taken; no image is held back that would need flushing.
STDMETHODIMP CImageEncoder::EndOfStream(LONG) {
  CMutexLock wait(m_Mutex1);
  return S_OK;
}

HRESULT CImageEncoder::OnStart() {
  // Starting one distance below zero makes the first offset, 0, meet the limit in Due exactly.
  m_lGrabPosition = -m_ImageDistance;
  m_bFirstSeen = false;
  return S_OK;
}

// Draws on the same one-packet pool as ProcessPacket. The reference passes to the caller, who has
// to release it.
STDMETHODIMP CImageEncoder::get_LastPacket(IStreamPacket** pPacket) {
  if (!pPacket) return E_POINTER;
  *pPacket = nullptr;
  IStreamPacketAllocator* pool = m_pPool;
  if (!pool || FAILED(pool->GetPacket(pPacket)) || !*pPacket) return E_FAIL;
  return S_OK;
}

STDMETHODIMP CImageEncoder::get_PacketSize(LONG* plSize) {
  if (!plSize) return E_FAIL;
  *plSize = static_cast<LONG>(ImageBytes(m_ImageWidth, m_ImageHeight) + kHeadersBytes + 12);
  return S_OK;
}

// A packet that cannot be used is dropped with S_OK, so that one bad picture does not stop the
// stream. The pool packet is released on every path after it has been taken, whether or not an
// image was delivered.
HRESULT CImageEncoder::ProcessPacket(LONG, IStreamPacket* iPacket) {
  Source source;
  if (!iPacket || !ReadSource(iPacket, source)) return S_OK;
  IStreamPacket* packet = nullptr;
  const HRESULT taken = TakePacket(&packet);
  if (!packet) return taken;
  // Due moves the grab position, so it is asked only after a packet was obtained; a failing pool
  // does not use up a grab.
  const int height = Due(source) ? Convert(source) : 0;
  HRESULT hr = S_OK;
  if (height > 0) {
    WriteImage(source, height, packet);
    hr = Deliver(packet);
    if (m_CopyToClipboard) {
      BYTE* data = nullptr;
      packet->get_Pointer(&data);
      // CF_DIB data begins at the BITMAPINFOHEADER, so the 14-byte file header is left out.
      CopyToClipboard(data + kFileHeaderBytes,
                      ImageBytes(m_ImageWidth, m_ImageHeight) + sizeof(BITMAPINFOHEADER));
    }
  }
  packet->Release();
  return hr;
}

// Returns false so that ReadSource can log and reject in one statement.
bool CImageEncoder::Skip(const char* why, int a, int b) {
  DebugMessage("CImageEncoder: packet skipped: %s (%d, %d)\n", why, a, b);
  return false;
}

// Fills source only as far as the checks pass; on false its contents must not be used.
bool CImageEncoder::ReadSource(IStreamPacket* packet, Source& source) {
  BYTE* format = nullptr;
  LONG formatSize = 0;
  packet->get_Format(&format);
  packet->get_FormatSize(&formatSize);
  if (!format || formatSize < kFormatBytes)
    return Skip("format block shorter than 112 bytes", formatSize, kFormatBytes);
  std::memcpy(source.format, format, kFormatBytes);
  BITMAPINFOHEADER bitmap;
  std::memcpy(&bitmap, source.format + kBitmapHeaderAt, sizeof bitmap);
  source.width = bitmap.biWidth;
  source.height = bitmap.biHeight;
  // These limits also keep the converted picture within the fixed buffer: 3 x 720 x 600 = 1296000
  // bytes.
  if (source.width <= 0 || source.width > kMaxWidth || source.width % 16 != 0 ||
      source.height <= 0 || source.height > kMaxHeight)
    return Skip("picture size other than 16..720 (in steps of 16) x 1..600", source.width,
                source.height);
  BYTE* data = nullptr;
  LONG length = 0;
  packet->get_Pointer(&data);
  packet->get_ActualDataLength(&length);
  // 4:2:2 takes two bytes per pixel, so 720 x 576 needs 829440.
  if (!data || length < 2 * source.width * source.height)
    return Skip("picture data shorter than 2 x width x height", length,
                2 * source.width * source.height);
  source.picture = data;
  packet->get_Time(&source.start, &source.stop);
  packet->get_MediaTime(&source.mediaStart, &source.mediaStop);
  return true;
}

// On S_OK the caller owns a reference to a packet large enough for the headers and the image at
// its present size.
HRESULT CImageEncoder::TakePacket(IStreamPacket** packet) {
  if (!m_pPool) return E_FAIL;
  HRESULT hr = m_pPool->GetPacket(packet);
  if (FAILED(hr) || !*packet) return FAILED(hr) ? hr : E_FAIL;
  LONG size = 0;
  (*packet)->get_Size(&size);
  // Width and height are parameters that may have changed since the pool was sized. A packet of
  // 1209600 bytes, made for 720 x 540, still serves 559 lines (1207494) but not 560 (1209654).
  const std::size_t needed = kHeadersBytes + ImageBytes(m_ImageWidth, m_ImageHeight);
  if (static_cast<std::size_t>(size) >= needed) return S_OK;
  // The image grew: a pool of one larger packet.
  (*packet)->Release();
  *packet = nullptr;
  // The undersized packet has been released by now, so this method holds nothing of the pool while
  // it is resized.
  m_pPool->Inactivate();
  if (FAILED(m_pPool->Activate(
          1, static_cast<LONG>(RowBytes(m_ImageWidth) * (m_ImageHeight + kSpareLines))))) {
    DebugMessage("CImageEncoder->PacketAllocator FAILED\n");
    return HRESULT(-1);
  }
  if (FAILED(m_pPool->GetPacket(packet)) || !*packet) {
    DebugMessage("CImageEncoder->GetPacket() FAILED\n");
    return HRESULT(-1);
  }
  return S_OK;
}

// Grabs when "Image Distance" media-time units have passed since the last grab; the first
// packet after a start sets the reference and is always grabbed.
bool CImageEncoder::Due(const Source& source) {
  if (!m_bFirstSeen) {
    m_llFirstMediaStart = source.mediaStart;
    m_bFirstSeen = true;
  }
  const LONGLONG offset = source.mediaStart - m_llFirstMediaStart;
  // The distance counts from the packet last grabbed, not from a fixed grid: with a distance of
  // 100 and a grab at offset 130, the next is due from 230 on.
  if (offset < static_cast<LONGLONG>(m_lGrabPosition) + m_ImageDistance) return false;
  m_lGrabPosition = static_cast<LONG>(offset);
  return true;
}

// Returns the number of rows written to m_Conversion, or 0 for an unknown image format, in which
// case nothing is delivered.
int CImageEncoder::Convert(const Source& s) {
  const bool grey = m_ImageFormat == IMF_RGB24_GRAY;
  if (!grey && m_ImageFormat != IMF_RGB24) return 0;
  auto convert = [&](const std::uint8_t* src, int row, int rows, int stride, int height) {
    std::uint8_t* dst =
        m_Conversion.get() + 3 * static_cast<std::size_t>(s.width) * (height - 1 - row);
    // The two conversions take source and destination in opposite order.
    if (grey) stillimg::Convert422ToGrey24(dst, src, s.width, rows, stride);
    else stillimg::Convert422ToRgb24(src, dst, s.width, rows, stride);
  };
  if (s.height <= kFieldLines) {
    convert(s.picture, 0, s.height, -s.width, s.height);
    return s.height;
  }
  const int fieldLines = s.height / 2;
  // The second field starts halfway through the data: at 720 x 576, byte 414720 of 829440, with
  // 288 lines in each field.
  const std::uint8_t* second = s.picture + static_cast<std::size_t>(s.width) * s.height;
  // A single field yields half the lines; WriteImage scales them to the image height. Any value
  // other than the two named cases takes the first field.
  switch (static_cast<LONG>(m_ImageField)) {
    case SIF_BOTTOM_FIELD_DUPLICATED:
      convert(second, 0, fieldLines, -s.width, fieldLines);
      return fieldLines;
    case SIF_BOTH_FIELDS:
      // Each field straight into every second row: the first field on the even lines.
      convert(s.picture, 0, fieldLines, -2 * s.width, 2 * fieldLines);
      convert(second, 1, fieldLines, -2 * s.width, 2 * fieldLines);
      return 2 * fieldLines;
    default:
      convert(s.picture, 0, fieldLines, -s.width, fieldLines);
      return fieldLines;
  }
}

// Needs a packet from TakePacket and the row count from Convert, since the rows are read from
// m_Conversion.
void CImageEncoder::WriteImage(const Source& source, int height, IStreamPacket* packet) {
  const LONG width = m_ImageWidth, imageHeight = m_ImageHeight;
  const std::uint32_t imageBytes = static_cast<std::uint32_t>(ImageBytes(width, imageHeight));
  std::uint8_t format[kFormatBytes];
  // Starts from the source's format block, so whatever surrounds the bitmap header is passed on
  // unchanged.
  std::memcpy(format, source.format, kFormatBytes);
  BITMAPINFOHEADER bitmap;
  std::memcpy(&bitmap, format + kBitmapHeaderAt, sizeof bitmap);
  bitmap.biSize = sizeof bitmap;
  bitmap.biWidth = width;
  bitmap.biHeight = imageHeight;
  bitmap.biBitCount = 24;
  bitmap.biCompression = BI_RGB;
  bitmap.biSizeImage = imageBytes;
  bitmap.biClrUsed = 0;
  bitmap.biClrImportant = 0;
  if (m_ImageFormat == IMF_RGB24_GRAY) bitmap.biPlanes = 1;
  std::memcpy(format + kBitmapHeaderAt, &bitmap, sizeof bitmap);
  packet->put_Format(format, kFormatBytes);

  BYTE* data = nullptr;
  packet->get_Pointer(&data);
  // The 14-byte BMP file header: signature, file size, reserved words and the offset of the
  // pixels, 54.
  Put16(data, 0x4D42);
  Put32(data + 2, imageBytes + kHeadersBytes);
  Put32(data + 6, 0);
  Put32(data + 10, kHeadersBytes);
  std::memcpy(data + kFileHeaderBytes, &bitmap, sizeof bitmap);
  std::uint8_t* rows = data + kHeadersBytes;
  // Both branches leave rows of 3 x width bytes without gaps, the layout PadRows expects. The copy
  // avoids scaling when the sizes already agree.
  if (source.width == width && height == imageHeight)
    std::memcpy(rows, m_Conversion.get(), 3 * static_cast<std::size_t>(width) * height);
  else m_Scaler.Resize(m_Conversion.get(), rows, source.width, height, width, imageHeight);
  PadRows(rows, width, imageHeight);

  packet->put_ActualDataLength(static_cast<LONG>(imageBytes + kHeadersBytes));
  LONGLONG start = source.start, stop = source.stop;
  LONGLONG mediaStart = source.mediaStart, mediaStop = source.mediaStop;
  packet->put_Time(&start, &stop);
  packet->put_MediaTime(&mediaStart, &mediaStop);
  packet->put_OriginalStreamId(0);
  packet->put_DiscontinuityFlag(0);
  // Each image is complete in itself, so a reader can start at any of them.
  packet->put_SyncPointFlag(1);
  packet->put_PreRollFlag(0);
}

// Silent when the clipboard is not to be had.
void CImageEncoder::CopyToClipboard(const std::uint8_t* dib, std::size_t bytes) {
  if (!OpenClipboard(0)) return;
  EmptyClipboard();
  // Clipboard memory has to be movable, and it is unlocked again before being handed over.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
  void* copy = memory ? GlobalLock(memory) : nullptr;
  if (copy) {
    std::memcpy(copy, dib, bytes);
    GlobalUnlock(memory);
    // On success the system owns the memory and it must not be freed here; only a refused block is
    // still ours.
    if (!SetClipboardData(CF_DIB, memory)) GlobalFree(memory);
  } else if (memory) {
    GlobalFree(memory);
  }
  CloseClipboard();
}
