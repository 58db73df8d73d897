// The encoder component under test: a recording engine in place of the MPEG-4 engine, an
// upstream component that offers board formats and notes what it is asked for, packets made
// by the test, and the host's event log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "com/object.h"
#include "com/ptr.h"
#include "framework/base_component_impl.h"
#include "framework/host_interfaces.h"
#include "host/tests/event_log_texts.h"
#include "host/tests/host_registry.h"
#include "quintaloom/internal/engine_calls.h"
#include "quintaloom/quintaloom.h"

// What the component asked of the engine, in order.
struct EngineCall {
  std::string name;
  int32_t time = 0;
  int32_t size = 0;
  std::vector<uint8_t> data;  // pushed frames and samples
};

struct RecordingEngine {
  std::vector<EngineCall> calls;
  MAB_InputFormats inputs{};
  uint32_t streamMask = 0;
  MAB_OutputParams output{};
  MAB_EncodingParams encoding{};
  MAB_VideoEncodingParams video{};
  MAB_AdvancedOutputParams advanced{};
  int32_t sourceFlags = -1;
  uint32_t fileSize = 0;
  // Pushes answered as a full ring (49) before the next one is taken.
  int ringFullAnswers = 0;
  bool sessionFailed = false;  // the status says so
  std::vector<std::string> Names(const std::string& only = {}) const;
  // The calls without the status and file-size polls that follow every packet.
  std::vector<std::string> Requests() const;
  std::vector<int32_t> Times(const std::string& name) const;
  std::vector<int32_t> Sizes(const std::string& name) const;
};

// The recording engine's entry points; one engine per process at a time.
const quint::EngineCalls& RecordingCalls(RecordingEngine* engine);

// An upstream component offering a board video format on output 0 and an audio format on
// output 2; TryOutputFormat takes the proposed size when `follows` is set.
class CFakeSource : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CFakeSource)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION* connection, IStreamPacket** packet) override;
  STDMETHODIMP TryOutputFormat(KLM_CONNECTION* connection, IStreamPacket* packet) override;

  int32_t width = 720, height = 576;
  LONGLONG frameUnits = 400000, mediaSpan = 1;
  uint32_t sampleRate = 48000;
  bool follows = true;
  std::vector<std::pair<int32_t, int32_t>> proposals;
};

// A format packet as the board's device control makes it.
IStreamPacket* VideoFormatPacket(int32_t width, int32_t height, LONGLONG frameUnits,
                                 LONGLONG mediaSpan);
IStreamPacket* AudioFormatPacket(uint32_t rate);

class QuintTest : public ::testing::Test {
 protected:
  QuintTest();
  ~QuintTest() override;

  Quintaloom& Q() { return *quint_; }
  IBaseComponent* Component() { return component_.Get(); }
  // Connects the source's outputs 0 and 2 to inputs 0 and 1.
  void ConnectSource();
  void SetInt(const char16_t* name, LONG value);
  void SetText(const char16_t* name, const std::string& text);
  LONG Value(const char16_t* name);
  std::string Text(const char16_t* name);
  std::vector<LONG> ListValues(const char16_t* name);
  // Packets of the board's form; frame n of a 25 frames/s stream by default. A picture after
  // frames the board dropped spans them too.
  void Video(LONGLONG frame, int32_t width = 352, int32_t height = 288, size_t bytes = 0,
             LONGLONG units = 400000, LONGLONG dropped = 0);
  void Audio(LONGLONG block, size_t frames = 1920, uint32_t rate = 48000, LONGLONG units = 400000);
  // Starts and feeds the two format packets, so that the next packet configures the engine.
  void StartWithFormats(int32_t width = 352, int32_t height = 288);
  std::vector<std::string> LogTexts(LONG type) { return EventLogTexts(log_.Get(), type); }

  RecordingEngine engine_;
  CFakeSource* source_ = nullptr;
  Kr4ComPtr<IBaseComponent> sourceHolder_;

 private:
  HostObjectsRegistry registry_;
  Kr4ComPtr<IEventLog> log_;
  Kr4ComPtr<IBaseComponent> component_;
  Quintaloom* quint_ = nullptr;
};
