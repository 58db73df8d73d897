// A file writer under test: a temporary folder, the host's event log set on the
// component, packets made from text, and the writer's parameters read back.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_codecs/tests/mpeg_audio_helpers.h"
#include "com/object.h"
#include "com/ptr.h"
#include "framework/component_interfaces.h"
#include "framework/device_interfaces.h"
#include "framework/host_interfaces.h"
#include "host/tests/event_log_texts.h"
#include "host/tests/host_registry.h"

class WriterTest : public ::testing::Test {
 protected:
  ~WriterTest() override;

  // Creates a writer of class Writer with the event log set; its component interface.
  template <class Writer>
  IBaseComponent* Make();
  IMindlessFileWriter* Files();

  std::string Path(const std::string& name) const { return dir_.Path(name); }
  void SetPattern(const std::string& pattern);
  HRESULT Send(const std::string& payload);
  HRESULT SendEmpty();
  LONG Value(const char16_t* parameter);
  std::string Text(const char16_t* parameter);
  std::string FileName();
  // The texts of the event log's entries of one type.
  std::vector<std::string> Entries(LONG type) { return EventLogTexts(log_.Get(), type); }
  std::vector<std::string> Errors() { return Entries(ELT_ERROR); }

  static std::string Read(const std::string& path);

  Kr4ComPtr<IBaseComponent> writer_;

 private:
  HRESULT Create(HRESULT (*create)(IUnknown*, REFIID, void**));

  HostObjectsRegistry registry_;
  Kr4ComPtr<IEventLog> log_;
  audio_test::TempDir dir_;
};

template <class Writer>
IBaseComponent* WriterTest::Make() {
  EXPECT_EQ(Create(Kr4CreateComObject<Writer>), S_OK);
  return writer_.Get();
}
