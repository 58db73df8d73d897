// The binding to the post-processing library: loaded by name, its instance made
// through the create entry point. A missing library or entry point leaves no
// instance, and nothing is said about it.
#pragma once

#include "board_control/postprocess/post_processor.h"
#include "win32/module.h"

namespace boardctl {

class PostProcessingBinding {
 public:
  PostProcessingBinding() = default;
  PostProcessingBinding(const PostProcessingBinding&) = delete;
  PostProcessingBinding& operator=(const PostProcessingBinding&) = delete;
  ~PostProcessingBinding() { Release(); }

  void Bind();
  // Closes and deletes the instance and frees the library.
  void Release();
  kr4pp::PostProcessor* Instance() const { return instance_; }

 private:
  HMODULE library_ = nullptr;
  kr4pp::CreateInstanceEntry create_ = nullptr;
  kr4pp::DeleteInstanceEntry delete_ = nullptr;
  kr4pp::PostProcessor* instance_ = nullptr;
};

}  // namespace boardctl
