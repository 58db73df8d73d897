/*
 * Fills one table of encoder entry points and shares it with the whole process. The first
 * EncVideoBindCalls() tries the library "ve" and looks its functions up by name; if the library
 * does not load, the table takes the linked functions instead. The choice is made for the table as
 * a whole, so a loaded library that lacks a name leaves a null entry, which complete() reports.
 */
#include "mab/encoder/enc_video_calls.h"

#include "general/os/os_library.h"
#include "general/util/engine_event_log.h"

namespace {

const char kLoaderCategory[] = "VELOAD";

EncVideoCalls LinkedCalls() {
  return {VE_create,         VE_destroy,          VE_setPreviewMode,     VE_setEncodingMode,
          VE_updateBitrate,  VE_updateBitrateVBR, VE_updateKeyVopPeriod, VE_setEncodingParams,
          VE_encodeFrame,    VE_createMMFHeader,  VE_deleteMMFHeader,    VE_getVersion,
          VE_getErrorMessage};
}

template <typename Function>
void Bind(OS_Library library, const char* name, Function& entry) {
  void* address = nullptr;
  // A failed lookup may have written to address, so it is reset and the entry is surely null.
  if (OS_LibraryGetSymbol(library, name, &address) != 0) address = nullptr;
  entry = reinterpret_cast<Function>(address);
}

EncVideoCalls LibraryCalls(OS_Library library) {
  EncVideoCalls calls{};
  Bind(library, "VE_create", calls.create);
  Bind(library, "VE_destroy", calls.destroy);
  Bind(library, "VE_setPreviewMode", calls.setPreviewMode);
  Bind(library, "VE_setEncodingMode", calls.setEncodingMode);
  Bind(library, "VE_updateBitrate", calls.updateBitrate);
  Bind(library, "VE_updateBitrateVBR", calls.updateBitrateVBR);
  Bind(library, "VE_updateKeyVopPeriod", calls.updateKeyVopPeriod);
  Bind(library, "VE_setEncodingParams", calls.setEncodingParams);
  Bind(library, "VE_encodeFrame", calls.encodeFrame);
  Bind(library, "VE_createMMFHeader", calls.createMMFHeader);
  Bind(library, "VE_deleteMMFHeader", calls.deleteMMFHeader);
  Bind(library, "VE_getVersion", calls.getVersion);
  Bind(library, "VE_getErrorMessage", calls.getErrorMessage);
  return calls;
}

EncVideoCalls BindOnce() {
  OS_Library library = nullptr;
  EncVideoCalls calls;
  if (OS_LibraryLoad("ve", &library) == 0) {
    MAB_EventLogInfo(kLoaderCategory, "dynamically linked VE dll");
    calls = LibraryCalls(library);  // the library stays loaded for the process
  } else {
    MAB_EventLogInfo(kLoaderCategory, "statically linked VE lib");
    calls = LinkedCalls();
  }
  // The entry can be null here, since complete() is checked later by the component.
  if (calls.getVersion)
    MAB_EventLogInfo(kLoaderCategory, "VE_getVersion = %s", calls.getVersion(0));
  return calls;
}

}  // namespace

bool EncVideoCalls::complete() const {
  return create && destroy && setPreviewMode && setEncodingMode && updateBitrate &&
         updateBitrateVBR && updateKeyVopPeriod && setEncodingParams && encodeFrame &&
         createMMFHeader && deleteMMFHeader && getVersion && getErrorMessage;
}

const EncVideoCalls& EncVideoBindCalls() {
  // The language runs this initialiser once even when several threads arrive together, and later
  // callers read the finished table without a lock.
  static const EncVideoCalls calls = BindOnce();
  return calls;
}
