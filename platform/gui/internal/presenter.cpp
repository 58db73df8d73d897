// Presenters: the desktop in an SDL2 window, or as a PNG file each second.
#include <SDL2/SDL.h>
#include <dlfcn.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "gui/internal/desktop.h"
#include "gui/internal/readback.h"

namespace gui {

namespace {

class Presenter {
 public:
  virtual ~Presenter() = default;
  // On the presenter's thread. Start false: the presenter cannot work.
  virtual bool Start() { return true; }
  virtual void Show(Desktop& desktop) = 0;
  virtual std::chrono::milliseconds Period() const = 0;
};

class PngPresenter : public Presenter {
 public:
  explicit PngPresenter(std::string path) : path_(std::move(path)) {}
  void Show(Desktop&) override {
    if (!Kr4WritePng(path_.c_str(), Kr4ReadDesktop()) && !warned_) {
      std::fprintf(stderr, "KR4_PRESENT: cannot write %s\n", path_.c_str());
      warned_ = true;
    }
  }
  std::chrono::milliseconds Period() const override { return std::chrono::seconds(1); }

 private:
  const std::string path_;
  bool warned_ = false;
};

// SDL2 and the display and sound libraries under it (X11, Wayland, PulseAudio...) are
// loaded only when a window is shown: a process that never shows one does not pay for
// loading them. The functions the presenter calls, without their SDL_ prefix:
// clang-format off
#define KR4_SDL_FUNCTIONS(X)                                                          \
  X(Init) X(Quit) X(GetError) X(CreateWindow) X(DestroyWindow) X(CreateRenderer)      \
  X(DestroyRenderer) X(CreateTexture) X(DestroyTexture) X(UpdateTexture)              \
  X(RenderCopy) X(RenderPresent) X(PumpEvents) X(GetCurrentVideoDriver) X(SetHint)
// clang-format on

class SdlLibrary {
 public:
  ~SdlLibrary() {
    if (handle_) dlclose(handle_);
  }
  // False when the library or one of its functions is missing (LoadError says which).
  bool Load() {
    handle_ = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
#define KR4_SDL_BIND(name) &&Bind(name, "SDL_" #name)
    return handle_ KR4_SDL_FUNCTIONS(KR4_SDL_BIND);
#undef KR4_SDL_BIND
  }
  const char* LoadError() const {
    const char* error = handle_ ? nullptr : dlerror();
    return error ? error : "a function is missing";
  }

#define KR4_SDL_MEMBER(name) decltype(&SDL_##name) name = nullptr;
  KR4_SDL_FUNCTIONS(KR4_SDL_MEMBER)
#undef KR4_SDL_MEMBER

 private:
  template <class Function>
  bool Bind(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(handle_, name));
    return function != nullptr;
  }
  void* handle_ = nullptr;
};

class SdlPresenter : public Presenter {
 public:
  ~SdlPresenter() override {
    if (texture_) sdl_.DestroyTexture(texture_);
    if (renderer_) sdl_.DestroyRenderer(renderer_);
    if (window_) sdl_.DestroyWindow(window_);
    if (started_) sdl_.Quit();
  }

  bool Start() override {
    if (!sdl_.Load()) {
      std::fprintf(stderr, "KR4_PRESENT=sdl: no SDL2 (%s); headless\n", sdl_.LoadError());
      return false;
    }
    // The window keeps its pixels itself. Backed by a GL texture, it would load a GL driver
    // whose static objects (a shader compiler's, in Mesa's software driver) come after the
    // presenter's and so are torn down by exit before the presenter stops: a picture still
    // being drawn then spins or crashes in them.
    sdl_.SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    started_ = sdl_.Init(SDL_INIT_VIDEO) == 0;
    if (const char* driver = started_ ? ScreenlessDriver() : nullptr) {
      std::fprintf(stderr,
                   "KR4_PRESENT=sdl: no display, so no window could be opened (SDL's %s "
                   "driver); the picture goes to no screen (KR4_PRESENT=png:FILE writes it to a "
                   "file)\n",
                   driver);
      return false;
    }
    const Desktop& desktop = Desktop::Get();
    const RECT& b = desktop.Bounds();
    window_ = started_ ? sdl_.CreateWindow("kr4 desktop", b.left, b.top, desktop.Width(),
                                           desktop.Height(), SDL_WINDOW_BORDERLESS)
                       : nullptr;
    renderer_ = window_ ? sdl_.CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    texture_ = renderer_ ? sdl_.CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888,
                                              SDL_TEXTUREACCESS_STREAMING, desktop.Width(),
                                              desktop.Height())
                         : nullptr;
    if (!texture_)
      std::fprintf(stderr,
                   "KR4_PRESENT=sdl: no window could be opened (%s); the picture goes to no "
                   "screen (KR4_PRESENT=png:FILE writes it to a file)\n",
                   sdl_.GetError());
    return texture_ != nullptr;
  }

  void Show(Desktop& desktop) override {
    sdl_.PumpEvents();
    {
      std::lock_guard<std::mutex> hold(desktop.Lock());
      Surface pixels = desktop.Pixels();
      sdl_.UpdateTexture(texture_, nullptr, pixels.bits, int(pixels.stride));
    }
    sdl_.RenderCopy(renderer_, texture_, nullptr, nullptr);
    sdl_.RenderPresent(renderer_);
  }
  std::chrono::milliseconds Period() const override { return std::chrono::milliseconds(40); }

 private:
  // The current driver when it is one of SDL's without a screen, which would take the window
  // and show it nowhere; else null.
  const char* ScreenlessDriver() const {
    const char* driver = sdl_.GetCurrentVideoDriver();
    for (const char* screenless : {"offscreen", "dummy"})
      if (driver && std::strcmp(driver, screenless) == 0) return driver;
    return nullptr;
  }

  // Declared first: it goes last, after the window and the rest made with it.
  SdlLibrary sdl_;
  bool started_ = false;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
};

// Runs a presenter on a thread of its own: each period, when asked, and once as it stops.
class PresenterThread {
 public:
  explicit PresenterThread(std::unique_ptr<Presenter> presenter)
      : presenter_(std::move(presenter)), thread_([this] { Run(); }) {}

  ~PresenterThread() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  void ShowNow() {
    std::unique_lock<std::mutex> hold(lock_);
    const unsigned long long wanted = ++asked_;
    wake_.notify_all();
    done_.wait(hold, [&] { return shown_ >= wanted || stopped_; });
  }

 private:
  void Run() {
    const bool working = presenter_->Start();
    std::unique_lock<std::mutex> hold(lock_);
    while (working) {
      const unsigned long long asked = asked_;
      hold.unlock();
      presenter_->Show(Desktop::Get());
      hold.lock();
      shown_ = asked;
      done_.notify_all();
      if (stop_) break;
      wake_.wait_for(hold, presenter_->Period(), [&] { return stop_ || asked_ != shown_; });
    }
    stopped_ = true;
    done_.notify_all();
    hold.unlock();
    presenter_.reset();  // on this thread, where SDL was started
  }

  std::unique_ptr<Presenter> presenter_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::condition_variable done_;
  unsigned long long asked_ = 0;
  unsigned long long shown_ = 0;
  bool stop_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

// The running presenter, or null; taken under PresenterLock().
std::shared_ptr<PresenterThread>& ThePresenter() {
  static std::shared_ptr<PresenterThread> presenter;
  return presenter;
}

std::mutex& PresenterLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<PresenterThread> RunningPresenter() {
  std::lock_guard<std::mutex> hold(PresenterLock());
  return ThePresenter();
}

std::unique_ptr<Presenter> Named(const char* name) {
  if (std::strcmp(name, "sdl") == 0) return std::make_unique<SdlPresenter>();
  if (std::strncmp(name, "png:", 4) == 0 && name[4])
    return std::make_unique<PngPresenter>(name + 4);
  std::fprintf(stderr, "KR4_PRESENT \"%s\" is neither sdl nor png:FILE; headless\n", name);
  return nullptr;
}

}  // namespace

void StartPresenter() {
  const char* name = std::getenv("KR4_PRESENT");
  if (name == nullptr || *name == 0) return;
  std::lock_guard<std::mutex> hold(PresenterLock());
  static std::string refused;  // said once, not at every window
  if (ThePresenter() || refused == name) return;
  if (std::unique_ptr<Presenter> presenter = Named(name))
    ThePresenter() = std::make_shared<PresenterThread>(std::move(presenter));
  else refused = name;
}

}  // namespace gui

void Kr4PresentNow() {
  if (std::shared_ptr<gui::PresenterThread> presenter = gui::RunningPresenter())
    presenter->ShowNow();
}

void Kr4StopPresenter() {
  std::shared_ptr<gui::PresenterThread> presenter;
  {
    std::lock_guard<std::mutex> hold(gui::PresenterLock());
    presenter.swap(gui::ThePresenter());
  }
  // Joined here, outside the lock, unless a picture asked for at this moment holds it too.
  presenter.reset();
}
