// Window classes: names match without regard to case; a class of the caller's module is
// preferred to one of the same name from another module.
#include <strings.h>

#include <vector>

#include "gui/internal/window.h"
#include "win32/error.h"

namespace gui {

namespace {

// Allocated once and never freed, so the list is still there for code that runs during static
// destruction. The functions here hold WindowLock() for as long as they use it or an iterator into
// it.
std::vector<std::shared_ptr<WindowClass>>& Classes() {
  static auto& classes = *new std::vector<std::shared_ptr<WindowClass>>;
  return classes;
}

// A name is a string or an atom carried in the pointer value itself, so the atom test must come
// first: strcasecmp would read address 0xC001 as text.
bool Names(const WindowClass& c, LPCSTR name) {
  if (IS_INTRESOURCE(name)) return c.atom == ATOM(reinterpret_cast<ULONG_PTR>(name));
  return strcasecmp(c.name.c_str(), name) == 0;
}

// With WindowLock() held.
std::vector<std::shared_ptr<WindowClass>>::iterator Find(LPCSTR name, HINSTANCE instance,
                                                         bool exact) {
  auto& classes = Classes();
  // An exact module match wins even when a fallback was seen earlier. If modules A and B both
  // registered "Main", in that order, B gets its own class, while C gets A's, or end() when exact
  // is set.
  auto fallback = classes.end();
  for (auto it = classes.begin(); it != classes.end(); ++it) {
    if (!Names(**it, name)) continue;
    if ((*it)->instance == instance) return it;
    if (!exact && fallback == classes.end()) fallback = it;
  }
  return fallback;
}

ATOM Register(WindowClass c) {
  if (c.proc == nullptr || c.name.empty() || c.windowExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Advanced only under the lock and only on success, so a refused registration uses up no atom.
  static ATOM next = 0xC000;
  std::lock_guard<std::mutex> hold(WindowLock());
  // The exact search lets two modules register the same name, while "Main" and "MAIN" from one
  // module collide.
  if (Find(c.name.c_str(), c.instance, true) != Classes().end()) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  c.atom = next++;
  Classes().push_back(std::make_shared<WindowClass>(std::move(c)));
  return Classes().back()->atom;
}

}  // namespace

std::shared_ptr<const WindowClass> FindClass(LPCSTR name, HINSTANCE instance) {
  std::lock_guard<std::mutex> hold(WindowLock());
  // A null name would pass for atom 0 in Names(), so it skips the search. The shared pointer
  // returned keeps the class alive after it is unregistered.
  auto found = name ? Find(name, instance, false) : Classes().end();
  if (found != Classes().end()) return *found;
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return nullptr;
}

}  // namespace gui

ATOM RegisterClassA(const WNDCLASSA* c) {
  if (c == nullptr || c->lpszClassName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return gui::Register(gui::WindowClass{c->lpszClassName, 0, c->style, c->lpfnWndProc,
                                        c->cbWndExtra, c->hInstance, c->hbrBackground, c->hCursor});
}

ATOM RegisterClassExA(const WNDCLASSEXA* c) {
  if (c == nullptr || c->cbSize != sizeof(WNDCLASSEXA) || c->lpszClassName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return gui::Register(gui::WindowClass{c->lpszClassName, 0, c->style, c->lpfnWndProc,
                                        c->cbWndExtra, c->hInstance, c->hbrBackground, c->hCursor});
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE instance) {
  std::lock_guard<std::mutex> hold(gui::WindowLock());
  // Calls Find() because FindClass() would lock the same non-recursive mutex again. The exact
  // search keeps one module from removing another's class.
  auto found = name ? gui::Find(name, instance, true) : gui::Classes().end();
  if (found == gui::Classes().end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  gui::Classes().erase(found);  // windows of the class keep their copy
  return TRUE;
}

// The class name handed back is the caller's own pointer, not the stored string, so it lives only
// as long as the caller's.
BOOL GetClassInfoA(HINSTANCE instance, LPCSTR name, WNDCLASSA* out) {
  std::shared_ptr<const gui::WindowClass> c = gui::FindClass(name, instance);
  if (!c || out == nullptr) return FALSE;
  *out = WNDCLASSA{c->style,      c->proc, 0,   c->windowExtra, c->instance, 0, c->cursor,
                   c->background, nullptr, name};
  return TRUE;
}
