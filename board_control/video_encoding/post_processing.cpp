/*
 * Loads the post-processing library at run time and holds one instance from it; if loading fails,
 * the binding stays empty.
 */
#include "board_control/video_encoding/post_processing.h"

namespace boardctl {

void PostProcessingBinding::Bind() {
  Release();
  library_ = LoadLibraryA(kr4pp::kLibraryName);
  if (!library_) return;
  create_ = reinterpret_cast<kr4pp::CreateInstanceEntry>(
      GetProcAddress(library_, kr4pp::kCreateInstanceEntry));
  delete_ = reinterpret_cast<kr4pp::DeleteInstanceEntry>(
      GetProcAddress(library_, kr4pp::kDeleteInstanceEntry));
  if (create_) create_(&instance_);
}

void PostProcessingBinding::Release() {
  if (!library_) return;
  // The instance goes before the library is freed, because its code lives there.
  if (instance_) instance_->Close();
  if (delete_) delete_(&instance_);
  instance_ = nullptr;
  FreeLibrary(library_);
  library_ = nullptr;
  create_ = nullptr;
  delete_ = nullptr;
}

}  // namespace boardctl
