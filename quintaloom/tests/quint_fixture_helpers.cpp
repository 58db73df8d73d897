/*
 * Drives the real component between a fake upstream source and an engine that only takes notes.
 * Video and Audio build packets and hand them to the component's Receive; what it then asks of the
 * engine arrives in the table of lambdas, which append each call to the RecordingEngine. That
 * engine is reached through one file-wide pointer, so RecordingCalls must set it before any entry
 * is used, and two fixtures cannot record side by side. The fixture's constructor does this before
 * a test can initialize the component, and its destructor uninitializes the component while the
 * recorder still exists.
 */
#include "quintaloom/tests/quint_fixture.h"

#include <cstring>

#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "framework/tests/test_components.h"
#include "host/host_class_ids.h"
#include "win32/strings.h"

namespace {

// The table's lambdas capture nothing, so this pointer is their only way to the test's engine. It
// is borrowed, not owned: it must point to a live RecordingEngine whenever the component calls.
RecordingEngine* recording = nullptr;

// The bytes are copied at the time of the call, because the buffer belongs to the caller and may
// be gone or reused when the test looks. With null data or no size the call is still noted, with
// empty data.
void Note(const std::string& name, int32_t time = 0, const void* data = nullptr, int32_t size = 0) {
  EngineCall call{name, time, size, {}};
  if (data && size > 0) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    call.data.assign(bytes, bytes + size);
  }
  recording->calls.push_back(std::move(call));
}

// Only its address is used, as a handle that is not null; the entries ignore the handle they are
// given.
int kEngineHandle;

// A push: noted, then answered 49 while the ring is to stay full, else taken.
int32_t Push(const char* name, int32_t time, const void* data, int32_t size) {
  // Noted before the answer is chosen, so refused attempts are recorded too: with ringFullAnswers
  // at 3, a picture pushed until it is taken appears four times, answered 49, 49, 49 and 0.
  Note(name, time, data, size);
  if (recording->ringFullAnswers == 0) return 0;
  --recording->ringFullAnswers;
  return 49;
}

// The entries are matched to EngineCalls by position, so their order must follow its members. Each
// body is a comma expression: it notes the call, stores or fills what the test needs, and yields
// the last operand as the result, 0 except for the pushes and the file size.
const quint::EngineCalls kRecordingCalls = {
    [](MAB_Handle* h) { return Note("create"), *h = &kEngineHandle, 0; },
    [](MAB_Handle) { return Note("destroy"), 0; },
    [](MAB_Handle) { return Note("start"), 0; },
    [](MAB_Handle, uint32_t* d) { return Note("stop"), *d = 0, 0; },
    [](MAB_Handle, int32_t flags, int32_t) {
      return Note("setVideoInputSource"), recording->sourceFlags = flags, 0;
    },
    [](MAB_Handle, const MAB_InputFormats* f, uint32_t mask) {
      return Note("setInputFormats"), recording->inputs = *f, recording->streamMask = mask, 0;
    },
    [](MAB_Handle, const MAB_OutputParams* p) {
      return Note("setOutputParams"), recording->output = *p, 0;
    },
    [](MAB_Handle, const MAB_EncodingParams* p) {
      return Note("setEncodingParams"), recording->encoding = *p, 0;
    },
    [](MAB_Handle, MAB_VideoEncodingParams* p) {
      // A recognizable value lets a test tell the words the component left alone from those it
      // set: word 0 is expected to come back as 7, word 4 as 0.
      for (int32_t& word : p->videoSetting1) word = 7;  // the engine's own values
      return Note("getVideoEncodingParams"), 0;
    },
    [](MAB_Handle, const MAB_VideoEncodingParams* p) {
      return Note("setVideoEncodingParams"), recording->video = *p, 0;
    },
    [](MAB_Handle, MAB_AdvancedOutputParams*) { return Note("getAdvancedOutputParams"), 0; },
    [](MAB_Handle, const MAB_AdvancedOutputParams* p) {
      return Note("setAdvancedOutputParams"), recording->advanced = *p, 0;
    },
    [](MAB_Handle, int32_t t, const char* text, int32_t size) {
      return Note("pushBifsCommands", t, text, size), 0;
    },
    [](MAB_Handle, int32_t t, const uint8_t* data, int32_t size) {
      return Push("pushVideoFrame", t, data, size);
    },
    [](MAB_Handle, int32_t t, const int16_t* samples, int32_t size, int32_t) {
      // The size counts bytes, not samples: 1920 stereo frames of 16 bits arrive as 7680.
      return Push("pushAudioSamples", t, samples, size);
    },
    [](MAB_Handle, int32_t) { return Note("waitUntilCoded"), 0; },
    [](MAB_Handle, MAB_Status* status) {
      // The fill must come before runState is set, or it would wipe out the -1.
      std::memset(status, 0xA5, sizeof *status);  // the whole record is the component's
      if (recording->sessionFailed) status->runState = -1;
      return Note("getStatus"), 0;
    },
    [](MAB_Handle) { return Note("getOutputFileSize"), recording->fileSize; },
};

IStreamPacket* Packet(const void* format, LONG formatSize, LONGLONG start, LONGLONG stop,
                      LONGLONG mediaStart, LONGLONG mediaStop) {
  // The caller gets the packet with a reference that it must release, as Video and Audio do.
  auto* packet = new CStreamPacket();
  packet->put_Time(&start, &stop);
  packet->put_MediaTime(&mediaStart, &mediaStop);
  packet->put_Format(static_cast<BYTE*>(const_cast<void*>(format)), formatSize);
  return packet;
}

}  // namespace

// An empty name selects every call. With a name the result holds one entry per call, so its size
// is the number of times that call was made.
std::vector<std::string> RecordingEngine::Names(const std::string& only) const {
  std::vector<std::string> names;
  for (const EngineCall& c : calls)
    if (only.empty() || c.name == only) names.push_back(c.name);
  return names;
}

std::vector<std::string> RecordingEngine::Requests() const {
  std::vector<std::string> names;
  for (const EngineCall& c : calls)
    if (c.name != "getStatus" && c.name != "getOutputFileSize") names.push_back(c.name);
  return names;
}

std::vector<int32_t> RecordingEngine::Times(const std::string& name) const {
  std::vector<int32_t> times;
  for (const EngineCall& c : calls)
    if (c.name == name) times.push_back(c.time);
  return times;
}

std::vector<int32_t> RecordingEngine::Sizes(const std::string& name) const {
  std::vector<int32_t> sizes;
  for (const EngineCall& c : calls)
    if (c.name == name) sizes.push_back(c.size);
  return sizes;
}

const quint::EngineCalls& RecordingCalls(RecordingEngine* engine) {
  recording = engine;
  return kRecordingCalls;
}

IStreamPacket* VideoFormatPacket(int32_t width, int32_t height, LONGLONG frameUnits,
                                 LONGLONG mediaSpan) {
  // Width and height stand at offsets 76 and 80 here, in TryOutputFormat and in Video; the three
  // must agree.
  BYTE block[112] = {};
  std::memcpy(block + 76, &width, 4);
  std::memcpy(block + 80, &height, 4);
  // The time span is the media span times frameUnits, so dividing the two gives back the frame's
  // length: 400000 units over 1000 frames make 400000000 / 1000. A mediaSpan of 0 leaves both
  // spans empty.
  return Packet(block, sizeof block, 0, frameUnits * mediaSpan, 0, mediaSpan);
}

IStreamPacket* AudioFormatPacket(uint32_t rate) {
  // Four bytes per sample frame, two 16-bit samples, make 192000 bytes a second at 48000. The
  // packet spans one second, and its media time counts sample frames.
  const uint32_t block[5] = {0x00020001, rate, 4 * rate, 4, 0};
  return Packet(block, sizeof block, 0, 10000000, 0, rate);
}

STDMETHODIMP CFakeSource::QueryOutputFormat(KLM_CONNECTION* connection, IStreamPacket** packet) {
  if (connection->lOutputStreamId == 0)
    *packet = VideoFormatPacket(width, height, frameUnits, mediaSpan);
  else if (connection->lOutputStreamId == 2) *packet = AudioFormatPacket(sampleRate);
  else return E_FAIL;
  return S_OK;
}

// The proposal is recorded and answered with S_OK even when follows is off; that the size was not
// taken shows only in what QueryOutputFormat goes on offering.
STDMETHODIMP CFakeSource::TryOutputFormat(KLM_CONNECTION*, IStreamPacket* packet) {
  BYTE* format = nullptr;
  packet->get_Format(&format);
  int32_t w = 0, h = 0;
  std::memcpy(&w, format + 76, 4);
  std::memcpy(&h, format + 80, 4);
  proposals.emplace_back(w, h);
  if (follows) width = w, height = h;
  return S_OK;
}

// The checks are EXPECTs because a fatal ASSERT returns from its function and cannot be used in a
// constructor.
QuintTest::QuintTest() {
  EXPECT_EQ(registry_.Result(), S_OK);
  EXPECT_EQ(log_.CoCreateInstance(CLSID_Kr4EventLog), S_OK);
  EXPECT_EQ(Kr4CreateComObject<Quintaloom>(nullptr, IID_IBaseComponent,
                                           reinterpret_cast<void**>(&component_)),
            S_OK);
  quint_ = static_cast<Quintaloom*>(component_.Get());
  // Must precede Initialize and Start, so that the engine is created through the recording table.
  quint_->UseEngine(RecordingCalls(&engine_));
  component_->put_Name(TestBstr(u"mpeg4"));
  KLM_CONTROL_COMMAND command = TestCommand(CMD_SET_EVENT_LOG, u"All");
  command.llParameter = static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(log_.Get()));
  component_->Command(&command, 1);
  EXPECT_EQ(Kr4CreateComObject<CFakeSource>(nullptr, IID_IBaseComponent,
                                            reinterpret_cast<void**>(&sourceHolder_)),
            S_OK);
  source_ = static_cast<CFakeSource*>(sourceHolder_.Get());
}

// Uninitializing and disconnecting come first, while both objects and engine_ are still alive; the
// references are given up last.
QuintTest::~QuintTest() {
  component_->UnInitialize(nullptr);
  sourceHolder_->DisconnectAll();
  component_.Release();
  sourceHolder_.Release();
}

// A failed ASSERT in these helpers leaves only the helper; the test body goes on with the failure
// recorded.
void QuintTest::ConnectSource() {
  ASSERT_EQ(sourceHolder_->Connect(0, component_.Get(), 0), S_OK);
  ASSERT_EQ(sourceHolder_->Connect(2, component_.Get(), 1), S_OK);
}

void QuintTest::SetInt(const char16_t* name, LONG value) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(component_.Get());
  Kr4ComPtr<IxParameter> found;
  ASSERT_EQ(parameters->get_ParameterByName(TestBstr(name), &found), S_OK) << Kr4Utf16ToUtf8(name);
  // This changes only the parameter object that was handed out; the component gets the value from
  // the put below.
  found->put_Value(value);
  ASSERT_TRUE(SUCCEEDED(parameters->put_ParameterByName(found.Get())));
}

void QuintTest::SetText(const char16_t* name, const std::string& text) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(component_.Get());
  Kr4ComPtr<IxParameter> found;
  ASSERT_EQ(parameters->get_ParameterByName(TestBstr(name), &found), S_OK);
  found->put_Text(TestBstr(Kr4Utf8ToUtf16(text).c_str()));
  ASSERT_TRUE(SUCCEEDED(parameters->put_ParameterByName(found.Get())));
}

LONG QuintTest::Value(const char16_t* name) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(component_.Get());
  Kr4ComPtr<IxParameter> found;
  // A marker for an unknown name, so that it is not mistaken for a real value such as 0. Text
  // tells "(none)" for an unknown name from "(null)" for a missing text.
  if (parameters->get_ParameterByName(TestBstr(name), &found) != S_OK) return -12345;
  return found->get_Value();
}

std::string QuintTest::Text(const char16_t* name) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(component_.Get());
  Kr4ComPtr<IxParameter> found;
  if (parameters->get_ParameterByName(TestBstr(name), &found) != S_OK) return "(none)";
  CScopedBstr text;
  found->get_Text(&text);
  return text ? Kr4Utf16ToUtf8(static_cast<BSTR>(text)) : "(null)";
}

std::vector<LONG> QuintTest::ListValues(const char16_t* name) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(component_.Get());
  X_ENUM_PARAMETER record{};
  std::vector<LONG> values;
  if (parameters->get_EnumParameterInfo(TestBstr(name), &record) < 0) return values;
  X_ENUM copy;
  copy = record;
  LONG value = 0;
  // Walks until the first answer other than S_OK, so an empty list gives an empty vector.
  for (HRESULT hr = copy.get_xFirstValue(&value); hr == S_OK; hr = copy.get_xNextValue(&value))
    values.push_back(value);
  ClearParameterRecord(&record);
  return values;
}

void QuintTest::Video(LONGLONG frame, int32_t width, int32_t height, size_t bytes, LONGLONG units,
                      LONGLONG dropped) {
  // Zero bytes means a whole picture at two bytes per pixel, 202752 for 352x288; another count
  // makes a picture too short or too long for its format.
  std::vector<BYTE> picture(bytes ? bytes : size_t(2) * width * height, 0x80);
  BYTE block[112] = {};
  std::memcpy(block + 76, &width, 4);
  std::memcpy(block + 80, &height, 4);
  // With frame 4 and two dropped, the packet spans media time 2 to 5 and 800000 to 2000000 units,
  // the picture being the last of the three frames.
  const LONGLONG first = frame - dropped;
  IStreamPacket* packet =
      Packet(block, sizeof block, first * units, (frame + 1) * units, first, frame + 1);
  packet->put_Pointer(picture.data());
  packet->put_ActualDataLength(LONG(picture.size()));
  component_->Receive(0, packet);
  packet->Release();
}

void QuintTest::Audio(LONGLONG block, size_t frames, uint32_t rate, LONGLONG units) {
  std::vector<int16_t> samples(2 * frames);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i);
  const uint32_t format[5] = {0x00020001, rate, 4 * rate, 4, 0};
  // The span is one block of units, whatever frames and rate say: 1920 frames at 48000 do last
  // 400000 units, other pairs need not. Media time counts blocks here, not sample frames.
  IStreamPacket* packet =
      Packet(format, sizeof format, block * units, (block + 1) * units, block, block + 1);
  packet->put_Pointer(reinterpret_cast<BYTE*>(samples.data()));
  packet->put_ActualDataLength(LONG(samples.size() * 2));
  component_->Receive(1, packet);
  packet->Release();
}

void QuintTest::StartWithFormats(int32_t width, int32_t height) {
  // Uses up frame 0 and block 0, so tests go on from 1.
  ASSERT_EQ(component_->Start(0, nullptr), S_OK);
  Video(0, width, height);
  Audio(0);
}
