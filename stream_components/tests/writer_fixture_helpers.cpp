/*
 * Drives a file writer through its component interfaces: payloads go in as packets, and file
 * names, parameters and files come back as strings. Create makes the writer and must succeed
 * before any method but Read, as the others use it unchecked. Lookups that fail return marker
 * values instead of stopping the test.
 */
#include "stream_components/tests/writer_fixture.h"

#include <fstream>
#include <sstream>

#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "framework/tests/test_components.h"
#include "host/host_class_ids.h"
#include "win32/strings.h"

// The base members are destroyed in reverse order, log and folder before the writer, so it is
// released here while both still exist.
WriterTest::~WriterTest() { writer_.Release(); }

HRESULT WriterTest::Create(HRESULT (*create)(IUnknown*, REFIID, void**)) {
  if (FAILED(registry_.Result())) return registry_.Result();
  HRESULT hr = log_.CoCreateInstance(CLSID_Kr4EventLog);
  if (SUCCEEDED(hr)) hr = create(nullptr, IID_IBaseComponent, reinterpret_cast<void**>(&writer_));
  if (FAILED(hr)) return hr;
  writer_->put_Name(TestBstr(u"writer"));
  KLM_CONTROL_COMMAND command = TestCommand(CMD_SET_EVENT_LOG, u"All");
  // The log travels as a plain pointer in an integer; log_ keeps it alive.
  command.llParameter = static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(log_.Get()));
  return writer_->Command(&command, 1);
}

IMindlessFileWriter* WriterTest::Files() {
  IMindlessFileWriter* files = nullptr;
  writer_->QueryInterface(IID_IMindlessFileWriter, reinterpret_cast<void**>(&files));
  if (files) files->Release();  // the writer holds it
  return files;
}

void WriterTest::SetPattern(const std::string& pattern) {
  ASSERT_EQ(Files()->put_filename(TestBstr(Kr4Utf8ToUtf16(pattern).c_str())), S_OK);
}

HRESULT WriterTest::Send(const std::string& payload) {
  auto* packet = new CStreamPacket(static_cast<LONG>(payload.size()), nullptr);
  BYTE* data = nullptr;
  packet->get_Pointer(&data);
  std::copy(payload.begin(), payload.end(), data);
  packet->put_ActualDataLength(static_cast<LONG>(payload.size()));
  const HRESULT hr = writer_->Receive(0, packet);
  packet->Release();
  return hr;
}

// The packet has room for 16 bytes, but no data length is set.
HRESULT WriterTest::SendEmpty() {
  auto* packet = new CStreamPacket(16, nullptr);
  const HRESULT hr = writer_->Receive(0, packet);
  packet->Release();
  return hr;
}

LONG WriterTest::Value(const char16_t* parameter) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(writer_.Get());
  Kr4ComPtr<IxParameter> found;
  // Marks a parameter that was not found.
  if (parameters->get_ParameterByName(TestBstr(parameter), &found) != S_OK) return -12345;
  return found->get_Value();
}

std::string WriterTest::Text(const char16_t* parameter) {
  Kr4ComPtr<IBaseParameter> parameters;
  parameters.QueryFrom(writer_.Get());
  Kr4ComPtr<IxParameter> found;
  if (parameters->get_ParameterByName(TestBstr(parameter), &found) != S_OK) return "(none)";
  CScopedBstr text;
  found->get_Text(&text);
  return text ? Kr4Utf16ToUtf8(static_cast<BSTR>(text)) : "(null)";
}

std::string WriterTest::FileName() {
  CScopedBstr name;
  if (Files()->get_filename(&name) != S_OK) return "(failed)";
  return Kr4Utf16ToUtf8(static_cast<BSTR>(name));
}

std::string WriterTest::Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  // A file that did not open gives the marker, an empty one an empty string.
  return file ? text.str() : "(missing)";
}
