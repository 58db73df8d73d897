// An engine session in a temporary log folder, and readers of what it logged.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "general/os/tests/os_test_helpers.h"
#include "mab/engine/mab_engine.h"
#include "mab/mab_sdk.h"

namespace mabtest {

// Packed UYVY lines whose luma carries the caption pair at the sampled positions of row.
std::vector<uint8_t> CaptionLines(int32_t width, int32_t lines, int32_t row, uint8_t first,
                                  uint8_t second);

class EngineTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The XML event log's text so far ("" when none).
  std::string Log() const;
  // How often text occurs in the event log.
  int Count(const std::string& text) const;
  // Waits until the event log holds text, which a component's thread writes; false after a
  // limit only a hang reaches.
  bool AwaitLog(const std::string& text) const;
  // Settings of a small pushed-video session with the plain video component.
  void ConfigurePlainVideo(int32_t width = 64, int32_t height = 48, int32_t pushFormat = 0,
                           float frameRate = 25);
  // A new engine in place of the fixture's, reading this configuration text.
  void RecreateWithConfig(const std::string& text);

  ostest::TempFolder folder_;
  MAB_Handle handle_ = nullptr;
  MAB_Engine* engine() const { return static_cast<MAB_Engine*>(handle_); }
};

}  // namespace mabtest
