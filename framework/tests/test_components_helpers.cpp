/*
 * Builds the objects that the framework's tests share: components held by a smart pointer, BSTRs
 * that free themselves, command records, and the format packet a test component answers with.
 */
#include <cstring>

#include "framework/stream_packet.h"
#include "framework/tests/test_components.h"

STDMETHODIMP CTestComponent::QueryOutputFormat(KLM_CONNECTION*, IStreamPacket** ppFormatPacket) {
  // With no format offered the answer is still S_OK and the out pointer stays untouched, so a
  // caller must preset it to null and test it, as OnNotifyConnect does.
  if (!offeredFormatId || !ppFormatPacket) return S_OK;
  auto* format = new CStreamPacket();
  format->put_FormatID(offeredFormatId);
  *ppFormatPacket = format;
  return S_OK;
}

CTestComponent* MakeTestComponent(Kr4ComPtr<IBaseComponent>& holder, const std::string& name,
                                  TestJournal* journal) {
  // Creation writes over the pointer in holder, so a reference it still held would be lost without
  // this release.
  holder.Release();
  Kr4CreateComObject<CTestComponent>(nullptr, IID_IBaseComponent,
                                     reinterpret_cast<void**>(&holder));
  auto* component = static_cast<CTestComponent*>(holder.Get());
  component->name = name;
  component->journal = journal;
  // Widens char by char, which suits plain ASCII names; a multi-byte character would come out as
  // several units.
  std::u16string wide(name.begin(), name.end());
  component->put_Name(TestBstr(wide.c_str()));
  return component;
}

TestBstr::TestBstr(const char16_t* text) : text_(SysAllocString(text)) {}
TestBstr::~TestBstr() { SysFreeString(text_); }

KLM_CONTROL_COMMAND TestCommand(LONG code, const char16_t* branch, LONGLONG time) {
  KLM_CONTROL_COMMAND command = {};
  command.lControlCode = code;
  command.llExecutionTime = time;
  // The terminator is not copied: the zeroed record supplies it, provided that branch is shorter
  // than the field.
  std::memcpy(command.wcBrunch, branch,
              std::char_traits<char16_t>::length(branch) * sizeof(char16_t));
  return command;
}
