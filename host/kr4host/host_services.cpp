/*
 * Creates the clock, event log and adviser by class identifier, then packs them into one array of
 * control commands, so that a single Command call hands a component all three.
 */
#include "host/kr4host/host_services.h"

#include <cstring>
#include <iterator>

#include "host/host_class_ids.h"
#include "host/kr4host/component_factory.h"

namespace {

// The object travels as a plain address in llParameter and no reference is added here, so the
// caller's pointer must stay alive during the Command call.
KLM_CONTROL_COMMAND SetCommand(LONG code, IUnknown* object) {
  KLM_CONTROL_COMMAND command = {};
  command.lControlCode = code;
  // sizeof counts the terminating null, so the branch name arrives ended.
  std::memcpy(command.wcBrunch, u"All", sizeof(u"All"));
  command.llParameter = static_cast<LONGLONG>(reinterpret_cast<ULONG_PTR>(object));
  return command;
}

}  // namespace

bool CreateHostServices(HostServices* services, std::string* error) {
  if (FAILED(services->clock.CoCreateInstance(CLSID_KalemReferenceClock)) ||
      FAILED(services->eventLog.CoCreateInstance(CLSID_Kr4EventLog)) ||
      FAILED(services->adviser.CoCreateInstance(CLSID_Kr4Adviser))) {
    *error = NotFound(
        "the host's objects are not registered (register libkr4host_objects.so with kr4reg)");
    return false;
  }
  return true;
}

HRESULT SendHostServices(const HostServices& services, IBaseComponent* component) {
  KLM_CONTROL_COMMAND commands[] = {
      SetCommand(CMD_SET_REFERENCE_CLOCK, services.clock.Get()),
      SetCommand(CMD_SET_EVENT_LOG, services.eventLog.Get()),
      SetCommand(CMD_SET_ADVISER, services.adviser.Get()),
  };
  return component->Command(commands, static_cast<LONG>(std::size(commands)));
}
