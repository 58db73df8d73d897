// The DirectDraw object of one monitor, its surfaces and clippers.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "gui/ddraw/directdraw.h"
#include "gui/ddraw/yuy2.h"
#include "gui/internal/window.h"

namespace gui::ddraw {

namespace {

// Implements reference-counted display objects that copy YUY2 pictures onto one monitor's part of
// the desktop framebuffer. A client sets the cooperative level, creates a primary and an
// off-screen surface, fills the latter between Lock and Unlock, and blits it to the primary,
// optionally through a clipper tied to a window. Surfaces keep their owner alive, while the owner
// lists them by plain pointer, so each one must leave that list as it dies. Primaries also sit in
// a global registry through which they can all be marked lost.
constexpr DWORD kYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr LONG kPitchAlign = 256;  // what display memory rows are padded to
// Bounds the buffer: 4096 x 4096 needs a pitch of 8192 and 32 MiB, so byte offsets fit in a LONG.
constexpr DWORD kMaxSide = 4096;

// IUnknown of an object with one interface; it starts with one reference.
template <class I>
class ComObject : public I {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != Kr4Iid<I>()) return E_NOINTERFACE;
    *object = static_cast<I*>(this);
    // The returned pointer is a new reference that the caller must release.
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    // Kept in a local because the counter is gone after the delete.
    ULONG count = --refs_;
    if (count == 0) delete this;
    return count;
  }

 protected:
  // Protected, so that outside code ends an object through Release and not with delete.
  virtual ~ComObject() = default;

 private:
  // Starting at one lets the create calls hand over a new object without an AddRef.
  std::atomic<ULONG> refs_{1};
};

// Right and bottom are exclusive, so they may equal the size. An empty rectangle is refused even
// within the bounds.
bool Inside(const RECT& r, LONG width, LONG height) {
  return r.left >= 0 && r.top >= 0 && r.right <= width && r.bottom <= height && !IsEmpty(r);
}

class Clipper final : public ComObject<IDirectDrawClipper> {
 public:
  STDMETHODIMP SetHWnd(DWORD flags, HWND window) override {
    // The window is checked only at this moment; one destroyed later is noticed by ClipArea.
    if (flags != 0 || (window && !IsWindow(window))) return DDERR_INVALIDPARAMS;
    window_ = window;
    return DD_OK;
  }
  HWND Window() const { return window_; }

 private:
  // Atomic because a blit reads it under the surface's lock, which SetHWnd does not take.
  std::atomic<HWND> window_{0};
};

class DirectDraw;

class DrawSurface final : public ComObject<IDirectDrawSurface7> {
 public:
  // A primary surface has no width or height of its own: the monitor gives them.
  DrawSurface(DirectDraw* owner, DWORD caps, DWORD width, DWORD height);

  STDMETHODIMP Blt(LPRECT destination, IDirectDrawSurface7* source, LPRECT sourceRect, DWORD flags,
                   DDBLTFX* effects) override;
  STDMETHODIMP GetSurfaceDesc(LPDDSURFACEDESC2 description) override;
  STDMETHODIMP IsLost() override { return lost_ ? DDERR_SURFACELOST : DD_OK; }
  STDMETHODIMP Lock(LPRECT rect, LPDDSURFACEDESC2 description, DWORD flags, HANDLE event) override;
  STDMETHODIMP Restore() override;
  STDMETHODIMP SetClipper(IDirectDrawClipper* clipper) override;
  STDMETHODIMP Unlock(LPRECT rect) override;

  bool Primary() const { return (caps_ & DDSCAPS_PRIMARYSURFACE) != 0; }
  void Lose() { lost_ = true; }

 private:
  ~DrawSurface() override;
  // The clipped destination on the monitor, or the blit's failure.
  HRESULT ClipArea(const RECT& destination, RECT* clip);
  void Describe(DDSURFACEDESC2* description) const;

  DirectDraw* const owner_;  // counted
  const DWORD caps_;
  // pitch_ is computed with Primary(), which reads caps_, so caps_ must stay declared above it.
  const LONG width_, height_, pitch_;
  std::vector<BYTE> bits_;  // off-screen surfaces
  // Guards locked_ and clipper_. lost_ is atomic instead, as LosePrimaries sets it without this
  // lock.
  std::mutex lock_;
  bool locked_ = false;
  std::atomic<bool> lost_{false};
  Clipper* clipper_ = nullptr;  // counted
};

class DirectDraw final : public ComObject<IDirectDraw7> {
 public:
  explicit DirectDraw(const Monitor& monitor) : monitor(monitor) {}

  STDMETHODIMP CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) override;
  STDMETHODIMP CreateSurface(LPDDSURFACEDESC2 description, IDirectDrawSurface7** surface,
                             IUnknown* outer) override;
  STDMETHODIMP SetCooperativeLevel(HWND window, DWORD flags) override;
  STDMETHODIMP RestoreAllSurfaces() override;

  void Forget(DrawSurface* surface) {
    std::lock_guard<std::mutex> hold(lock_);
    // The surface must be in the list, since erasing end() is undefined. CreateSurface adds each
    // one before handing it out, and its destructor calls this once.
    surfaces_.erase(std::find(surfaces_.begin(), surfaces_.end(), surface));
  }

  // A copy, so the rectangle stays as it was when the object was created.
  const Monitor monitor;

 private:
  HRESULT CheckOffscreen(const DDSURFACEDESC2& description) const;

  std::mutex lock_;
  bool cooperative_ = false;
  std::vector<DrawSurface*> surfaces_;  // not counted: each surface counts its owner
};

// Every live primary surface, for the display change that loses them all.
struct Registry {
  std::mutex lock;
  std::vector<DrawSurface*> primaries;
};
Registry& TheRegistry() {
  static Registry& registry = *new Registry;
  return registry;
}

// An off-screen row takes two bytes per pixel, rounded up to kPitchAlign: width 720 needs 1440
// bytes, and (1440 + 255) / 256 * 256 gives 1536. A primary reports the row length of the whole
// desktop, four bytes per pixel, because its rows lie inside that framebuffer.
DrawSurface::DrawSurface(DirectDraw* owner, DWORD caps, DWORD width, DWORD height)
    : owner_(owner),
      caps_(caps | DDSCAPS_VIDEOMEMORY | (caps & DDSCAPS_PRIMARYSURFACE ? DDSCAPS_VISIBLE : 0)),
      width_(LONG(width)),
      height_(LONG(height)),
      pitch_(Primary() ? Desktop::Get().Width() * 4
                       : (LONG(width) * 2 + kPitchAlign - 1) / kPitchAlign * kPitchAlign) {
  owner_->AddRef();
  if (!Primary()) bits_.assign(size_t(pitch_) * height_, 0);
  if (!Primary()) return;
  // Registered last, when the members that LosePrimaries touches are ready.
  std::lock_guard<std::mutex> hold(TheRegistry().lock);
  TheRegistry().primaries.push_back(this);
}

DrawSurface::~DrawSurface() {
  // Leaves the registry first. LosePrimaries holds the same lock while it walks the list, so it
  // cannot meet a surface that is already gone.
  if (Primary()) {
    std::lock_guard<std::mutex> hold(TheRegistry().lock);
    auto& primaries = TheRegistry().primaries;
    primaries.erase(std::find(primaries.begin(), primaries.end(), this));
  }
  if (clipper_) clipper_->Release();
  // Must come before the owner's Release, which may delete the owner and its list.
  owner_->Forget(this);
  owner_->Release();
}

void DrawSurface::Describe(DDSURFACEDESC2* d) const {
  *d = DDSURFACEDESC2{};
  d->dwSize = sizeof(DDSURFACEDESC2);
  d->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
  d->dwWidth = DWORD(width_);
  d->dwHeight = DWORD(height_);
  d->lPitch = pitch_;
  d->ddsCaps.dwCaps = caps_;
  DDPIXELFORMAT& format = d->ddpfPixelFormat;
  format.dwSize = sizeof(DDPIXELFORMAT);
  if (Primary()) {
    format.dwFlags = DDPF_RGB;
    format.dwRGBBitCount = 32;
    format.dwRBitMask = 0xFF0000u, format.dwGBitMask = 0xFF00u, format.dwBBitMask = 0xFFu;
  } else {
    format.dwFlags = DDPF_FOURCC;
    format.dwFourCC = kYuy2;
    // YUY2 stores two pixels in four bytes, so 16 bits is the average per pixel.
    format.dwYUVBitCount = 16;
  }
}

STDMETHODIMP DrawSurface::GetSurfaceDesc(LPDDSURFACEDESC2 description) {
  // The caller must set dwSize beforehand; a wrong size is refused before anything is written.
  if (description == nullptr || description->dwSize != sizeof(DDSURFACEDESC2))
    return DDERR_INVALIDPARAMS;
  Describe(description);
  return DD_OK;
}

STDMETHODIMP DrawSurface::Lock(LPRECT rect, LPDDSURFACEDESC2 description, DWORD, HANDLE event) {
  if (description == nullptr || description->dwSize != sizeof(DDSURFACEDESC2) || event != 0)
    return DDERR_INVALIDPARAMS;
  // A primary has no buffer of its own to point into.
  if (Primary()) return DDERR_UNSUPPORTED;
  RECT area = rect ? *rect : RECT{0, 0, width_, height_};
  if (!Inside(area, width_, height_)) return DDERR_INVALIDRECT;
  std::lock_guard<std::mutex> hold(lock_);
  if (lost_) return DDERR_SURFACELOST;
  if (locked_) return DDERR_SURFACEBUSY;
  // The mutex is held only during this call; the flag is what keeps the surface locked. Unlock may
  // therefore come from another thread, and a blit in between gets DDERR_SURFACEBUSY instead of
  // waiting.
  locked_ = true;
  Describe(description);
  description->dwFlags |= DDSD_LPSURFACE;
  // Points at the rectangle's first pixel, while the description still gives the size and pitch of
  // the whole surface. With pitch 1536, top 2 and left 16 the offset is 3072 + 32 = 3104.
  description->lpSurface = bits_.data() + area.top * pitch_ + area.left * 2;
  return DD_OK;
}

STDMETHODIMP DrawSurface::Unlock(LPRECT) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!locked_) return DDERR_GENERIC;
  locked_ = false;
  return DD_OK;
}

STDMETHODIMP DrawSurface::Restore() {
  // Asked on each call, so an injected failure leaves the surface lost until the fault is cleared.
  HRESULT fault = CurrentSurfaceFaults().restore;
  if (FAILED(fault)) return fault;
  lost_ = false;
  return DD_OK;
}

STDMETHODIMP DrawSurface::SetClipper(IDirectDrawClipper* clipper) {
  Clipper* ours = nullptr;
  // Only clippers made here are accepted, because ClipArea needs the concrete class to read the
  // window.
  if (clipper && (ours = dynamic_cast<Clipper*>(clipper)) == nullptr) return DDERR_INVALIDOBJECT;
  // Counted before the old one is released, so setting the same clipper again cannot free it.
  if (ours) ours->AddRef();
  std::lock_guard<std::mutex> hold(lock_);
  if (clipper_) clipper_->Release();
  clipper_ = ours;
  return DD_OK;
}

// Call with lock_ held, as it reads clipper_.
HRESULT DrawSurface::ClipArea(const RECT& destination, RECT* clip) {
  const RECT screen{0, 0, width_, height_};
  if (clipper_ == nullptr) {
    // Without a clipper nothing is trimmed: a destination that reaches past the monitor is an
    // error.
    if (!Inside(destination, width_, height_)) return DDERR_INVALIDRECT;
    *clip = destination;
    return DD_OK;
  }
  HWND window = clipper_->Window();
  if (window == 0) return DDERR_NOCLIPLIST;
  RECT visible;
  {
    std::lock_guard<std::mutex> hold(WindowLock());
    std::shared_ptr<WindowObject> w = FindLocked(window);
    if (!w) return DDERR_INVALIDCLIPLIST;
    visible = VisibleArea(*w, false);
  }
  const RECT& m = owner_->monitor.rect;
  // From screen to monitor coordinates: on a monitor whose left edge is 1280, screen x 1400
  // becomes 120.
  visible = RECT{visible.left - m.left, visible.top - m.top, visible.right - m.left,
                 visible.bottom - m.top};
  // Limited to the visible window area and then to the monitor. If nothing remains, the result is
  // an empty rectangle, which Blt treats as success with nothing to draw.
  if (!Intersect(destination, visible, clip) || !Intersect(*clip, screen, clip)) *clip = RECT{};
  return DD_OK;
}

STDMETHODIMP DrawSurface::Blt(LPRECT destination, IDirectDrawSurface7* source, LPRECT sourceRect,
                              DWORD flags, DDBLTFX* effects) {
  if (source == nullptr) return DDERR_INVALIDPARAMS;
  auto* from = dynamic_cast<DrawSurface*>(source);
  // Both surfaces must come from the same DirectDraw object, even if two objects serve one
  // monitor.
  if (from == nullptr || from->owner_ != owner_) return DDERR_INVALIDOBJECT;
  // Only off-screen to primary is supported. Both accepted flags change nothing, because the copy
  // is finished on return.
  if (effects || (flags & ~(DDBLT_ASYNC | DDBLT_WAIT)) || !Primary() || from->Primary())
    return DDERR_UNSUPPORTED;
  if (lost_ || from->lost_) return DDERR_SURFACELOST;
  const RECT to = destination ? *destination : RECT{0, 0, width_, height_};
  const RECT picked = sourceRect ? *sourceRect : RECT{0, 0, from->width_, from->height_};
  if (IsEmpty(to) || !Inside(picked, from->width_, from->height_)) return DDERR_INVALIDRECT;
  RECT clip;
  {
    // Released before the source's lock is taken, so a blit never holds two surface locks.
    std::lock_guard<std::mutex> hold(lock_);
    HRESULT clipped = ClipArea(to, &clip);
    if (FAILED(clipped)) return clipped;
  }
  if (IsEmpty(clip)) return DD_OK;
  // Held through the drawing so that Lock cannot hand out the source's bits meanwhile. The desktop
  // lock is taken inside it.
  std::lock_guard<std::mutex> holdSource(from->lock_);
  if (from->locked_) return DDERR_SURFACEBUSY;
  Desktop& desktop = Desktop::Get();
  const RECT& m = owner_->monitor.rect;
  std::lock_guard<std::mutex> holdPixels(desktop.Lock());
  Surface pixels = desktop.Pixels();
  // A view of the monitor's part of the framebuffer: the start moves by the monitor's offset, four
  // bytes per pixel, while the stride stays the desktop's. A monitor 1280 pixels from the left
  // edge starts 5120 bytes into the row.
  Surface screen{pixels.Row(m.top - desktop.Bounds().top) + (m.left - desktop.Bounds().left) * 4,
                 pixels.stride, width_, height_, 32};
  // The full destination goes along with the clip, so covering part of the window need not change
  // the scale.
  DrawYuy2(Yuy2Picture{from->bits_.data(), from->pitch_}, picked, screen, to, clip);
  return DD_OK;
}

STDMETHODIMP DirectDraw::CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) {
  if (clipper == nullptr || flags != 0 || outer != nullptr) return DDERR_INVALIDPARAMS;
  *clipper = new Clipper;
  return DD_OK;
}

HRESULT DirectDraw::CheckOffscreen(const DDSURFACEDESC2& d) const {
  const DWORD size = DDSD_WIDTH | DDSD_HEIGHT;
  // Both size flags must be present, and each side must be from 1 to 4096.
  if ((d.dwFlags & size) != size || d.dwWidth == 0 || d.dwHeight == 0 || d.dwWidth > kMaxSide ||
      d.dwHeight > kMaxSide)
    return DDERR_INVALIDPARAMS;
  const DDPIXELFORMAT& f = d.ddpfPixelFormat;
  if (!(d.dwFlags & DDSD_PIXELFORMAT) || !(f.dwFlags & DDPF_FOURCC) || f.dwFourCC != kYuy2)
    return DDERR_INVALIDPIXELFORMAT;
  // The injected fault comes last, so a bad description still reports its own error.
  return CurrentSurfaceFaults().createOffscreen;
}

STDMETHODIMP DirectDraw::CreateSurface(LPDDSURFACEDESC2 description, IDirectDrawSurface7** surface,
                                       IUnknown* outer) {
  if (surface == nullptr) return DDERR_INVALIDPARAMS;
  *surface = nullptr;
  if (description == nullptr || description->dwSize != sizeof(DDSURFACEDESC2) || outer)
    return DDERR_INVALIDPARAMS;
  const DDSURFACEDESC2& d = *description;
  const DWORD caps = d.ddsCaps.dwCaps;
  const bool primary = (caps & DDSCAPS_PRIMARYSURFACE) != 0;
  // Exactly one of the two kinds must be asked for; both or neither is refused.
  if (!(d.dwFlags & DDSD_CAPS) || primary == ((caps & DDSCAPS_OFFSCREENPLAIN) != 0))
    return DDERR_INVALIDCAPS;
  // Held to the end, so two threads cannot both pass the check for an existing primary.
  std::lock_guard<std::mutex> hold(lock_);
  if (!cooperative_) return DDERR_NOCOOPERATIVELEVELSET;
  HRESULT checked = DD_OK;
  if (primary) {
    // A primary takes its size from the monitor, so the caller may not give one.
    if (d.dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) return DDERR_INVALIDPARAMS;
    // The limit is per DirectDraw object, since only its own surfaces are searched.
    if (std::any_of(surfaces_.begin(), surfaces_.end(),
                    [](DrawSurface* s) { return s->Primary(); }))
      return DDERR_PRIMARYSURFACEALREADYEXISTS;
  } else if (FAILED(checked = CheckOffscreen(d))) {
    return checked;
  }
  const RECT& m = monitor.rect;
  auto* made = primary
                   ? new DrawSurface(this, caps, DWORD(m.right - m.left), DWORD(m.bottom - m.top))
                   : new DrawSurface(this, caps, d.dwWidth, d.dwHeight);
  // The list adds no reference; the surface's first one goes to the caller.
  surfaces_.push_back(made);
  *surface = made;
  return DD_OK;
}

STDMETHODIMP DirectDraw::SetCooperativeLevel(HWND window, DWORD flags) {
  // The window is checked but not kept.
  if (flags == 0 || (window && !IsWindow(window))) return DDERR_INVALIDPARAMS;
  if (!(flags & DDSCL_NORMAL)) return DDERR_UNSUPPORTED;  // no exclusive or full-screen mode
  std::lock_guard<std::mutex> hold(lock_);
  cooperative_ = true;
  return DD_OK;
}

STDMETHODIMP DirectDraw::RestoreAllSurfaces() {
  // Keeps surfaces from leaving the list during the loop, because Forget needs the same lock.
  std::lock_guard<std::mutex> hold(lock_);
  for (DrawSurface* surface : surfaces_) {
    HRESULT restored = surface->Restore();
    // Stops at the first failure; surfaces restored before it stay restored.
    if (FAILED(restored)) return restored;
  }
  return DD_OK;
}

}  // namespace

HRESULT CreateDirectDraw(const Monitor& monitor, IDirectDraw7** directDraw) {
  *directDraw = new DirectDraw(monitor);
  return DD_OK;
}

void LosePrimaries() {
  // Surfaces cannot leave the registry while it is walked. Those created afterwards start out not
  // lost.
  std::lock_guard<std::mutex> hold(TheRegistry().lock);
  for (DrawSurface* surface : TheRegistry().primaries) surface->Lose();
}

}  // namespace gui::ddraw
