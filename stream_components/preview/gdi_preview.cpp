/*
 * Shows pictures with GDI in two steps that share one DIB section: SetPacket converts an incoming
 * 4:2:2 picture into the section, and Paint blits the section to the video window. Both hold the
 * render mutex, but SetPacket gives up the picture when it does not get the mutex at once, while
 * Paint waits for it. Both also do nothing unless InitPreview has set the ready flag; the
 * constructor calls it after placing the window and making the first image.
 */
#include "stream_components/preview/gdi_preview.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gui/gdi.h"
#include "gui/user.h"
#include "stream_components/still_image/image_convert.h"
#include "win32/debug.h"
#include "win32/file.h"
#include "win32/sync.h"

namespace {

// The shown picture is at most this wide, and one field of at most this many lines.
constexpr int kShownWidth = 352;
// Wider pictures are reduced to kShownWidth first; narrower ones are converted as they are.
constexpr int kResizedAbove = 360;
constexpr int kFieldLines = 288;
// Work memory for the largest board picture.
constexpr std::size_t kWorkBytes = 864000;
// The DIB of the largest picture that has fields of at most 600 lines.
constexpr long long kLargestImage = 3LL * 720 * 1200;

// A height of 576 gives one field of 288 lines and 480 gives 240, while 288 stays whole.
int ShownLines(int height) { return height > kFieldLines ? height / 2 : height; }

}  // namespace

CGdiImagePacket::CGdiImagePacket(const BITMAPINFOHEADER& header) {
  BITMAPINFOHEADER& own = header_.bmiHeader;
  own = header;
  own.biSize = sizeof own;
  own.biCompression = 0;
  own.biBitCount = 24;
  // Computed in 64 bits because the product of a large header can exceed 32; the absolute height
  // admits top-down headers. 352 x 288 gives 304128 bytes. A size that is zero or above the limit
  // becomes 0, and then no section is made.
  const long long bytes = 3LL * own.biWidth * std::abs(static_cast<long long>(own.biHeight));
  own.biSizeImage = bytes > 0 && bytes <= kLargestImage ? DWORD(bytes) : 0;
  put_Format(reinterpret_cast<BYTE*>(&own), LONG(sizeof own));
  mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, own.biSizeImage,
                                nullptr);
  // Failure is folded into null, so that the later tests and the destructor have one value to
  // check.
  if (mapping_ == INVALID_HANDLE_VALUE) mapping_ = 0;
  void* bits = nullptr;
  if (mapping_ && own.biSizeImage > 0)
    bitmap_ = CreateDIBSection(0, &header_, DIB_RGB_COLORS, &bits, mapping_, 0);
  if (!bitmap_) return;
  m_Properties.pBuffer = static_cast<BYTE*>(bits);
  m_Properties.cbBufferSize = LONG(own.biSizeImage);
}

// The base destructor runs after this body and must no longer find the section's memory as its
// buffer. The section goes before the mapping it lies on.
CGdiImagePacket::~CGdiImagePacket() {
  m_Properties.pBuffer = nullptr;  // the section's, not the packet's own
  if (bitmap_) DeleteObject(bitmap_);
  if (mapping_) CloseHandle(mapping_);
}

void CGdiDrawImage::SetDrawContext(HDC windowDc, HDC memoryDc) {
  windowDc_ = windowDc, memoryDc_ = memoryDc;
}

void CGdiDrawImage::SetRects(const RECT& target, const RECT& source) {
  target_ = target, source_ = source;
  // Only the sizes decide, so a target that is merely shifted, such as a centred one, is still
  // copied 1:1.
  stretch_ = target.right - target.left != source.right - source.left ||
             target.bottom - target.top != source.bottom - source.top;
}

void CGdiDrawImage::DrawImage(CGdiImagePacket* image) {
  // The bitmap is selected only for the blit. GDI does not delete a bitmap that is still selected
  // into a DC, so it has to be out again before the packet is released.
  const HGDIOBJ previous = SelectObject(memoryDc_, image->Bitmap());
  const RECT source = ScaleSourceRect(source_);
  const int width = target_.right - target_.left, height = target_.bottom - target_.top;
  if (stretch_)
    StretchBlt(windowDc_, target_.left, target_.top, width, height, memoryDc_, source.left,
               source.top, source.right - source.left, source.bottom - source.top, SRCCOPY);
  else
    BitBlt(windowDc_, target_.left, target_.top, width, height, memoryDc_, source.left, source.top,
           SRCCOPY);
  SelectObject(memoryDc_, previous);
}

CGdiPreview::CGdiPreview(const PreviewSetup& setup, BOOL stretch)
    : parent_(setup.parent),
      renderMutex_(setup.renderMutex),
      window_(setup.instance),
      header_(setup.format->bmiHeader),
      format_(*setup.format),
      stretch_(stretch) {
  // Placing comes first because InitPreview lays out the picture from the window's position and
  // size.
  window_.Place(parent_, format_.rcTarget, false);
  image_ = new CGdiImagePacket(header_);
  const BOOL ready = InitPreview();
  if (setup.result) *setup.result = ready ? S_OK : E_FAIL;
}

CGdiPreview::~CGdiPreview() {
  ReleasePreview();
  if (image_) image_->Release();
}

HWND CGdiPreview::Window() const { return window_.Handle(); }

BOOL CGdiPreview::InitPreview() {
  if (!work_) work_.reset(new std::uint8_t[kWorkBytes]);
  const int lines = ShownLines(header_.biHeight);
  drawer_.SetDrawContext(window_.Dc(), window_.MemoryDc());
  LONG width = kShownWidth, height = lines, left = 0, top = 0;
  if (parent_) window_.Position(&left, &top, &width, &height);
  // In a 720 x 576 window a field of 288 lines starts at x = 184 and y = 144. A window smaller
  // than the picture gives 0, which keeps the top-left corner in view. Without a parent the extent
  // equals the picture, so both offsets are 0.
  const LONG x = std::max<LONG>(0, (width - kShownWidth) / 2),
             y = std::max<LONG>(0, (height - lines) / 2);
  const RECT centred{x, y, x + kShownWidth, y + lines};
  // The rectangles are worked out only here, from the header given at construction; a later change
  // of the window's size reaches them through another call.
  drawer_.SetRects(stretch_ ? RECT{0, 0, width, height} : centred, RECT{0, 0, kShownWidth, lines});
  window_.Activate();
  ready_ = TRUE;
  return TRUE;
}

// The image is kept; only the work memory goes, and InitPreview allocates it again before it sets
// the ready flag that SetPacket tests.
BOOL CGdiPreview::ReleasePreview() {
  work_.reset();
  ready_ = FALSE;
  return TRUE;
}

// Called with the render mutex held, so Paint cannot meet the released image. The new packet may
// lack a buffer, which is why SetPacket tests Bits() again afterwards.
void CGdiPreview::ReplaceImage(const BITMAPINFOHEADER& header) {
  OutputDebugStringA("new ImagePacket\n");
  image_->Release();
  image_ = new CGdiImagePacket(header);
}

// A width divisible by 16 makes 3 x width divisible by 4, so the DIB rows have no padding and
// SetPacket can step by 3 x width. The data needs two bytes a pixel: 202752 for 352 x 288.
bool CGdiPreview::Fits(int width, int height, int shownLines, LONG length) const {
  char line[128];
  if (width <= 0 || width % 16 != 0 || width > boardimg::c_ImageResizer::kMaxWidth || height <= 0 ||
      shownLines > boardimg::c_ImageResizer::kMaxHeight)
    std::snprintf(line, sizeof line, "*** Preview :: no picture of %d x %d\n", width, height);
  else if (length < 2L * width * height)
    std::snprintf(line, sizeof line, "*** Preview :: %ld bytes for a %d x %d picture\n",
                  long(length), width, height);
  else return true;
  OutputDebugStringA(line);
  return false;
}

BOOL CGdiPreview::SetPacket(IStreamPacket* packet) {
  if (!preview::TryMutex(renderMutex_)) return TRUE;
  preview::MutexHeld held(renderMutex_);
  LONG length = 0;
  const BYTE* picture = preview::PacketData(packet, &length);
  VIDEOINFOHEADER2 format;
  if (!ready_ || !image_ || !image_->Bits() || !picture || !preview::ReadFormat(packet, &format))
    return TRUE;
  const BITMAPINFOHEADER& header = format.bmiHeader;
  const int width = header.biWidth, height = header.biHeight, lines = ShownLines(height);
  if (!Fits(width, height, lines, length)) return TRUE;
  if (image_->Header().biWidth != width || image_->Header().biHeight != height)
    ReplaceImage(header);
  if (!image_->Bits()) return TRUE;
  // Bottom-up from the DIB's last row, so the picture fills its top-left corner.
  BYTE* lastRow = image_->Bits() + 3L * width * (height - 1);
  if (width > kResizedAbove) {
    if (!resizer_.SetSize({width, lines}, {kShownWidth, lines})) return TRUE;
    resizer_.Resize(picture, work_.get());
    // The row step stays the full picture width although only 352 pixels are written. For a
    // 720-pixel picture the right 368 columns keep their old content, and the drawer's 352-pixel
    // source rectangle leaves them out.
    stillimg::Convert422ToRgb24(work_.get(), lastRow, kShownWidth, lines, -width);
  } else {
    stillimg::Convert422ToRgb24(picture, lastRow, width, lines, -width);
  }
  return TRUE;
}

BOOL CGdiPreview::Paint() {
  WaitForSingleObject(renderMutex_, INFINITE);
  preview::MutexHeld held(renderMutex_);
  if (ready_ && image_ && image_->Bits()) {
    drawer_.DrawImage(image_);
    // GDI may batch the blit; flushing completes it before the mutex is released and SetPacket
    // writes to the section's memory directly.
    GdiFlush();
  }
  return TRUE;
}
