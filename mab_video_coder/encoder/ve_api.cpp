// The entry points: handle checks, the engine's internal codes mapped to the interface's,
// the texts and the version.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "general/os/os_config.h"
#include "general/os/os_debug.h"
#include "mab_video_coder/encoder/internal/ve_engine.h"
#include "mab_video_coder/encoder/ve.h"

namespace {

// The null test comes first because the magic is read through the pointer. VE_destroy zeroes the
// magic before it deletes the engine.
bool isValid(VE_Handle handle) { return handle && handle->magic == VE_ENGINE_MAGIC; }

// The engine's codes and the interface's overlap without meaning the same: internal 2 becomes 8,
// an invalid parameter, while an allocation failure arrives as 1001 and becomes 2. Only 0, 6, 7
// and 8 pass through unchanged. A code without a case becomes 1, for which VE_getErrorMessage has
// just its default text.
int mapCode(int code) {
  switch (code) {
    case 0:
      return 0;
    case 2:
    case 8:
    case 18:
    case 36:
      return 8;
    case 6:
    case 7:
      return code;
    case 1001:
      return 2;
    case 1003:
      return 3;
    case 1004:
      return 4;
    default:
      return 1;
  }
}

// The configuration file sits beside the module that holds the encoder: libve.so when the
// engine bound it, else the program it is linked into.
void setConfigPathOnce() {
  static std::once_flag once;
  // Threads that create encoders at the same time wait here until the first has finished, so none
  // goes on with the path half set.
  std::call_once(once, [] {
    Dl_info info{};
    // Looking up the address of a function in this module makes dladdr name the module itself. If
    // that fails, the path stays unset and is not tried again, since the flag is spent.
    if (!dladdr(reinterpret_cast<void*>(&setConfigPathOnce), &info) || !info.dli_fname) return;
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    // "/opt/x/libve.so" becomes "/opt/x/mpeg4.cfg"; a name without a slash gives plain
    // "mpeg4.cfg", relative to the working directory.
    path = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "mpeg4.cfg";
    if (path.size() <= 512) OS_ConfigSetPath(path.c_str());
  });
}

}  // namespace

int VE_create(VE_Handle* handle) {
  setConfigPathOnce();
  if (handle) *handle = new (std::nothrow) VE_Engine;
  return 0;
}

int VE_destroy(VE_Handle handle) {
  if (!isValid(handle)) return 7;
  // A moment for a caller's thread still leaving an earlier call on this handle.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  handle->magic = 0;
  delete handle;
  return 0;
}

// The handle is checked before the argument here, so a bad handle with null parameters gives 7;
// the two bitrate updates check in the opposite order and give 8.
int VE_setEncodingParams(VE_Handle handle, const VE_EncodingParams* params) {
  if (!isValid(handle)) return 7;
  if (!params) return 8;
  return mapCode(handle->setParams(*params));
}

int VE_encodeFrame(VE_Handle handle, const VE_Frame* frame, VE_Result* result) {
  if (!isValid(handle)) return 7;
  if (!frame || !result) return 8;
  return mapCode(handle->encode(*frame, *result));
}

// A null header is answered with 7 like a bad handle, not with 8.
int VE_createMMFHeader(VE_Handle handle, AU_DecoderConfig* header) {
  if (!isValid(handle) || !header) return 7;
  return mapCode(handle->createHeader(*header));
}

// The buffer must come from new[], as it is released with delete[]. The header record stays the
// caller's, and clearing its pointer makes a second call harmless.
int VE_deleteMMFHeader(VE_Handle handle, AU_DecoderConfig* header) {
  if (!isValid(handle) || !header) return 7;
  delete[] header->decoderSpecificInfo;
  header->decoderSpecificInfo = nullptr;
  header->decoderSpecificInfoSize = 0;
  return 0;
}

// The 0 stands in the place where VE_updateBitrateVBR passes its maximum.
int VE_updateBitrate(VE_Handle handle, int bitrate) {
  if (bitrate < 1) return 8;
  if (!isValid(handle)) return 7;
  const int code = handle->updateBitrate(bitrate, 0);
  if (code) {
    OS_DebugError("VE_ENGINE", __FILE__, __LINE__, "New Bitrate (%d) is higher than initial one\n",
                  bitrate);
  } else {
    OS_DebugWarning("VE_ENGINE", __FILE__, __LINE__, "New Bitrate=%d bps\n", bitrate);
  }
  return mapCode(code);
}

int VE_updateBitrateVBR(VE_Handle handle, int bitrate, int maxBitrate) {
  // The maximum must lie strictly above the bitrate: equal values are refused.
  if (bitrate < 1 || bitrate >= maxBitrate) return 8;
  if (!isValid(handle)) return 7;
  const int code = handle->updateBitrate(bitrate, maxBitrate);
  if (code) {
    OS_DebugError("VE_ENGINE", __FILE__, __LINE__,
                  "New Bitrate (%d) or new MaxBitrate (%d) is higher than initial one\n", bitrate,
                  maxBitrate);
  } else {
    OS_DebugWarning("VE_ENGINE", __FILE__, __LINE__, "New Bitrate=%d bps, New MaxBitrate=%d bps \n",
                    bitrate, maxBitrate);
  }
  return mapCode(code);
}

int VE_updateKeyVopPeriod(VE_Handle handle, int period) {
  if (!isValid(handle)) return 7;
  return mapCode(handle->updateKeyPeriod(period));
}

int VE_setPreviewMode(VE_Handle handle, int) { return isValid(handle) ? 0 : 7; }

// The result is 0 for every mode on a valid handle, so callers cannot tell from it whether the
// mode was taken.
int VE_setEncodingMode(VE_Handle handle, int mode) {
  if (!isValid(handle)) return 7;
  handle->setEncodingMode(mode);  // a mode the engine cannot take is refused inside it
  return 0;
}

// The texts are string literals, so the caller must not free them.
const char* VE_getErrorMessage(int code) {
  switch (code) {
    case 0:
      return "No error";
    case 2:
      return "A memory allocation failed";
    case 3:
      return "The function cannot retrieve the requested data";
    case 4:
      return "The function is not implemented in this SDK version";
    case 6:
      return "Unable to initialize the encoder engine";
    case 7:
      return "The VE instance is not valid";
    case 8:
      return "Invalid parameter";
    default:
      return "An internal (unexpected) error occured";
  }
}

const char* VE_getVersion(int) { return "3.4.9"; }
