// How the driver references a client's event: its own duplicate of the
// client's handle, so the event lives while the driver holds it.
#include "kernel/device.h"
#include "win32/handles.h"
#include "win32/sync.h"

namespace kernel {
namespace {

class DuplicatedEvent : public EventReference {
 public:
  explicit DuplicatedEvent(HANDLE handle) : handle_(handle) {}
  ~DuplicatedEvent() override { CloseHandle(handle_); }
  void set() override { SetEvent(handle_); }

 private:
  HANDLE handle_;
};

std::shared_ptr<EventReference> duplicateEvent(HANDLE handle) {
  HANDLE own = 0;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &own, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return std::make_shared<DuplicatedEvent>(own);
}

const bool installed = (setEventResolver(duplicateEvent), true);

}  // namespace
}  // namespace kernel
