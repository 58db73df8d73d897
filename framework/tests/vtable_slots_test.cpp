// Hosts and other component libraries call through virtual tables: each
// operation must sit in its agreed slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "framework/base_component_impl.h"
#include "framework/stream_packet.h"
#include "framework/vocabulary.h"

namespace {

// The slot of a virtual member function (the ABI stores 1 + its byte offset).
template <class F>
size_t Slot(F function) {
  // Under the Itanium C++ ABI a pointer to a member function takes two words, and for a virtual
  // function the first holds the table offset plus 1. That first word is what is read here.
  uintptr_t raw;
  // Keeps the copy below from reading past the end of the member pointer.
  static_assert(sizeof function >= sizeof raw);
  // The language has no cast from a member pointer to an integer, so the bytes are copied instead.
  std::memcpy(&raw, &function, sizeof raw);
  // With 8-byte pointers, slot 7 lies at byte offset 56 and is stored as 57; (57 - 1) / 8 gives 7
  // again.
  return (raw - 1) / sizeof(void*);
}

// Slots count from 0 through the whole table, inherited functions included. Adding or removing a
// virtual function shifts those declared after it, so a case late in a table also guards the
// number of slots before it, though not their order.
TEST(VtableSlots, OperationsSitInTheirAgreedSlots) {
  struct Case {
    const char* name;
    // The expected slots are literals rather than values derived from the headers, so a changed
    // declaration cannot move both sides of the comparison at once.
    size_t slot, expected;
  } cases[] = {
      {"IBaseComponent::get_Info", Slot(&IBaseComponent::get_Info), 7},
      {"IBaseComponent::EndOfStream", Slot(&IBaseComponent::EndOfStream), 26},
      {"IBaseComponent::put_Owner", Slot(&IBaseComponent::put_Owner), 40},
      {"IBaseComponentImpl::ExecuteCommand", Slot(&IBaseComponentImpl::ExecuteCommand), 41},
      {"IBaseComponentImpl::OnStart", Slot(&IBaseComponentImpl::OnStart), 45},
      {"IBaseComponentImpl::ExecuteCustomCommand", Slot(&IBaseComponentImpl::ExecuteCustomCommand),
       54},
      {"IBaseComponentRemote::put_Owner", Slot(&IBaseComponentRemote::put_Owner), 28},
      {"IComponentContainer::Unsubscribe", Slot(&IComponentContainer::Unsubscribe), 42},
      {"IAssemblyContainer::get_NextInputProperties",
       Slot(&IAssemblyContainer::get_NextInputProperties), 72},
      {"IAssemblyContainerRemote::put_ComponentParameterText",
       Slot(&IAssemblyContainerRemote::put_ComponentParameterText), 50},
      {"IBaseParameter::put_ParameterByName", Slot(&IBaseParameter::put_ParameterByName), 20},
      {"IBaseParameterImpl::CloneParameter", Slot(&IBaseParameterImpl::CloneParameter), 27},
      {"IBaseParameterImpl::OnParameterChanged", Slot(&IBaseParameterImpl::OnParameterChanged), 28},
      {"X_PARAMETER::put_Text", Slot(&X_PARAMETER::put_Text), 14},
      {"IxParameter::put_xDefaultValue", Slot(&IxParameter::put_xDefaultValue), 28},
      {"IxParameterInt::put_xDecimal", Slot(&IxParameterInt::put_xDecimal), 40},
      {"IxParameterRemoteEnum::put_xNextValue", Slot(&IxParameterRemoteEnum::put_xNextValue), 32},
      {"IStreamPacket::remove_ChainedPacket", Slot(&IStreamPacket::remove_ChainedPacket), 34},
      {"IStreamPacketAllocator::ReleasePacket", Slot(&IStreamPacketAllocator::ReleasePacket), 6},
      {"IKalemReferenceClock::CancelAll", Slot(&IKalemReferenceClock::CancelAll), 14},
      {"IAdviser::Advise", Slot(&IAdviser::Advise), 10},
      {"IEventLog::UnAdvise", Slot(&IEventLog::UnAdvise), 20},
      {"IXmlEntry::clone_Entry", Slot(&IXmlEntry::clone_Entry), 14},
      {"IXmlStorage::create_ChildEntry", Slot(&IXmlStorage::create_ChildEntry), 8},
      {"IBaseNotify::Notify", Slot(&IBaseNotify::Notify), 0},
      {"IMpegVideoProperties::get_InverseTelecineInfo",
       Slot(&IMpegVideoProperties::get_InverseTelecineInfo), 44},
      {"IVideoInput::get_FrameInterval", Slot(&IVideoInput::get_FrameInterval), 43},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run names each displaced function.
  for (const Case& c : cases) EXPECT_EQ(c.slot, c.expected) << c.name;
}

}  // namespace
