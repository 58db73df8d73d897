// The GDI preview: the first field of each picture (the whole picture up to 288 lines),
// reduced to 352 pixels a line, converted to a 24-bit DIB section and drawn into the video
// window with one BitBlt or StretchBlt.
#pragma once

#include <cstdint>
#include <memory>

#include "board_control/image_scaling/image_resizer.h"
#include "framework/stream_packet.h"
#include "stream_components/preview/base_preview.h"
#include "stream_components/preview/preview_window.h"

// A stream packet whose buffer is a 24-bit DIB section on a page-file mapping, made from a
// bitmap header; without mapping or section it has no buffer.
class CGdiImagePacket : public CStreamPacket {
 public:
  explicit CGdiImagePacket(const BITMAPINFOHEADER& header);
  ~CGdiImagePacket() override;

  const BITMAPINFOHEADER& Header() const { return header_.bmiHeader; }
  HBITMAP Bitmap() const { return bitmap_; }
  BYTE* Bits() const { return m_Properties.pBuffer; }

 private:
  BITMAPINFO header_{};  // 24 bits: no colour table
  HBITMAP bitmap_ = 0;
  HANDLE mapping_ = 0;
};

// Draws an image packet from the window's memory DC into its DC, 1:1 when the source and
// target rectangles have one size, stretched otherwise.
class CGdiDrawImage {
 public:
  CGdiDrawImage() = default;
  virtual ~CGdiDrawImage() = default;

  void SetDrawContext(HDC windowDc, HDC memoryDc);
  void SetRects(const RECT& target, const RECT& source);
  void DrawImage(CGdiImagePacket* image);
  virtual RECT ScaleSourceRect(const RECT& source) { return source; }

 private:
  HDC windowDc_ = 0, memoryDc_ = 0;
  RECT target_{}, source_{};
  bool stretch_ = false;
};

class CGdiPreview : public CBasePreview {
 public:
  CGdiPreview(const PreviewSetup& setup, BOOL stretch);
  ~CGdiPreview() override;
  CGdiPreview(const CGdiPreview&) = delete;
  CGdiPreview& operator=(const CGdiPreview&) = delete;

  BOOL InitPreview() override;
  BOOL ReleasePreview() override;
  BOOL SetPacket(IStreamPacket* packet) override;
  BOOL Paint() override;

  HWND Window() const override;

 private:
  // Whether a picture of this size and data can be shown; a debug line when not.
  bool Fits(int width, int height, int shownLines, LONG length) const;
  void ReplaceImage(const BITMAPINFOHEADER& header);

  HWND parent_;
  HANDLE renderMutex_;
  PreviewWindow window_;
  CGdiDrawImage drawer_;
  CGdiImagePacket* image_ = nullptr;
  BITMAPINFOHEADER header_;
  VIDEOINFOHEADER2 format_;
  std::unique_ptr<std::uint8_t[]> work_;  // the resized field
  BOOL stretch_;
  BOOL ready_ = FALSE;
  boardimg::c_ImageResizer resizer_;
};
