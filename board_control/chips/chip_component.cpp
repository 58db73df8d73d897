/*
 * Implements the common base of the chip objects: names, the owner link, saved parameters and
 * reports to the owner. The owner is set first; BeginInitialize then queries it for the bus and
 * LoadSection reads the settings. Later changes pass through OnParameterChanged to the derived
 * class's ApplyParameter, and NotifyOwner carries settings blocks back. Owner, bus and memory
 * pointers are counted references, released by UnInitialize or the destructor.
 */
#include "board_control/chips/chip_component.h"

#include <algorithm>

#include "com/ptr.h"
#include "framework/debug_message.h"
#include "framework/parameter_objects.h"
#include "framework/scoped_bstr.h"
#include "framework/stream_packet.h"
#include "framework/x_bool.h"

namespace {

// The caller owns the returned string and frees it with SysFreeString.
HRESULT CopyOut(BSTR* out, const WCHAR* text) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text);
  return S_OK;
}

// At most 127 characters and the terminator.
void CopyIn(WCHAR (&field)[128], BSTR text) {
  // Null text leaves length at 0 and so gives an empty name. A text of 200 characters keeps its
  // first 127, with the terminator at index 127.
  size_t length = 0;
  if (text)
    while (length < 127 && text[length]) ++length;
  std::copy(text, text + length, field);
  field[length] = 0;
}

// The shared answer of the lookups, as a chip has no sub-components: the output is cleared so that
// a caller ignoring E_FAIL finds null.
template <class T>
HRESULT Nothing(T** out) {
  if (out) *out = nullptr;
  return E_FAIL;
}

template <class I>
void ReleaseAndClear(I*& p) {
  // Clearing the pointer makes a second call harmless, as when the destructor follows
  // UnInitialize.
  if (p) p->Release();
  p = nullptr;
}

// The marker goes first; a head that is no boolean is reported and dropped all the same.
void DropMarker(BYTE* ParametersList) {
  auto* list = reinterpret_cast<IBaseParameterImpl::ParameterList*>(ParametersList);
  // With a null or empty list there is no marker to drop.
  if (!list || list->IsEmpty()) return;
  X_PARAMETER* head = list->RemoveHead();
  if (head && head->get_Type() != X_TYPE_BOOL) DebugMessage("ERROR: parameter type mismatch\n");
  DeleteParameterObject(head);
}

}  // namespace

CChipComponent::CChipComponent(const OLECHAR* defaultName) : defaultName_(defaultName) {}

CChipComponent::~CChipComponent() {
  ReleaseBus();
  ReleaseAndClear(m_pOwner);
}

STDMETHODIMP CChipComponent::get_Name(BSTR* pVal) { return CopyOut(pVal, m_wcName); }

STDMETHODIMP CChipComponent::put_Name(BSTR newVal) {
  CopyIn(m_wcName, newVal);
  return S_OK;
}

STDMETHODIMP CChipComponent::get_Brunch(BSTR* pVal) { return CopyOut(pVal, m_wcBrunch); }

STDMETHODIMP CChipComponent::put_Brunch(BSTR newVal) {
  CopyIn(m_wcBrunch, newVal);
  return S_OK;
}

STDMETHODIMP CChipComponent::UnInitialize(IXmlEntry* pSection) {
  // Stop and the saving of parameters come before the bus is released, so an override of either
  // can still reach the chip. The owner stays attached.
  Stop(0, nullptr);
  const HRESULT hr = StoreState(pSection);
  ReleaseBus();
  return hr;
}

STDMETHODIMP CChipComponent::StoreState(IXmlEntry* pSection) {
  if (pSection) SaveParameters(pSection);
  return S_OK;
}

STDMETHODIMP CChipComponent::QueryComponentInterfaceByName(BSTR, REFIID, void** ppInterface) {
  return Nothing(ppInterface);
}
STDMETHODIMP CChipComponent::QueryComponentInterface(REFIID, void** ppInterface) {
  return Nothing(ppInterface);
}
STDMETHODIMP CChipComponent::get_SubComponentByName(BSTR, IBaseComponent** ppBC) {
  return Nothing(ppBC);
}
STDMETHODIMP CChipComponent::get_FirstSubComponent(IBaseComponent** ppBC) { return Nothing(ppBC); }
STDMETHODIMP CChipComponent::get_NextSubComponent(IBaseComponent** ppBC) { return Nothing(ppBC); }
STDMETHODIMP CChipComponent::QuerySubComponentInterfaceByName(BSTR, IUnknown** ppInterface) {
  return Nothing(ppInterface);
}
STDMETHODIMP CChipComponent::get_SubComponentByName(BSTR, IBaseComponentRemote** ppBC) {
  return Nothing(ppBC);
}
STDMETHODIMP CChipComponent::get_FirstSubComponent(IBaseComponentRemote** ppBC) {
  return Nothing(ppBC);
}
STDMETHODIMP CChipComponent::get_NextSubComponent(IBaseComponentRemote** ppBC) {
  return Nothing(ppBC);
}

STDMETHODIMP CChipComponent::get_Owner(IUnknown** pVal) {
  if (!pVal) return E_FAIL;
  *pVal = nullptr;
  // No owner is a success with a null result. Otherwise QueryInterface adds a reference the caller
  // must release.
  return m_pOwner ? m_pOwner->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(pVal)) : S_OK;
}

STDMETHODIMP CChipComponent::put_Owner(IUnknown* newVal) {
  ReleaseAndClear(m_pOwner);
  // The chip keeps a counted reference, so an owner that also holds its chip stays alive until
  // put_Owner(nullptr) breaks the circle.
  return newVal ? newVal->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&m_pOwner)) : S_OK;
}

STDMETHODIMP CChipComponent::get_ParametersList(BYTE* ParametersList, LONG lLevel) {
  if (!ParametersList) return E_POINTER;
  // The marker has to go in before the base adds the parameters, because DropMarker removes the
  // head of the list.
  reinterpret_cast<ParameterList*>(ParametersList)
      ->AddTail(new X_BOOL(nullptr, m_wcName, lLevel, -1));
  return IBaseParameterImpl::get_ParametersList(ParametersList, lLevel);
}

STDMETHODIMP CChipComponent::put_ParametersList(BYTE* ParametersList) {
  DropMarker(ParametersList);
  return IBaseParameterImpl::put_ParametersList(ParametersList);
}

STDMETHODIMP CChipComponent::release_ParametersList(BYTE* ParametersList) {
  DropMarker(ParametersList);
  return IBaseParameterImpl::release_ParametersList(ParametersList);
}

HRESULT CChipComponent::OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) {
  const HRESULT hr = IBaseParameterImpl::OnParameterChanged(pOwn, pGiven);
  // The chip gets its own parameter, already holding the new value; a change the framework refused
  // is not applied.
  if (SUCCEEDED(hr)) ApplyParameter(pOwn);
  return hr;
}

void CChipComponent::TakeDefaultName() { CopyIn(m_wcName, CScopedBstr(defaultName_)); }

HRESULT CChipComponent::BeginInitialize(bool withMemory) {
  TakeDefaultName();
  // A held bus or a missing owner ends the step with S_OK, and the register windows are then not
  // queried either.
  if (m_pI2C || !m_pOwner) return S_OK;
  const HRESULT hr = m_pOwner->QueryInterface(IID_II2CControl, reinterpret_cast<void**>(&m_pI2C));
  // A failed memory query is not reported: hr speaks for the bus alone, and m_pMemory may still be
  // null.
  if (withMemory && !m_pMemory)
    m_pOwner->QueryInterface(IID_IMemoryControl, reinterpret_cast<void**>(&m_pMemory));
  return hr;
}

void CChipComponent::LoadSection(IXmlEntry* section, bool withName) {
  if (!section) return;
  if (withName) {
    CScopedBstr attribute(u"Name");
    CScopedBstr name;
    // A missing or null attribute keeps the name already set.
    if (SUCCEEDED(section->get_AttributeBSTR(attribute, &name)) && static_cast<BSTR>(name))
      CopyIn(m_wcName, name);
  }
  LoadParameters(section);
}

HRESULT CChipComponent::NotifyOwner(LONG inputStream, const void* format, LONG size) {
  Kr4ComPtr<IBaseComponent> owner;
  if (!m_pOwner || FAILED(owner.QueryFrom(m_pOwner)) || !owner) return E_FAIL;
  auto* packet = new CStreamPacket();  // born with the one reference released below
  packet->put_Format(static_cast<BYTE*>(const_cast<void*>(format)), size);
  // The input stream number tells the owner what the block holds, such as kSettingsAudioLevels for
  // two levels. The connection lives on the stack, so it is valid only during the call.
  KLM_CONNECTION connection{0, nullptr, inputStream};
  const HRESULT hr = owner->NotifyFormat(&connection, packet);
  packet->Release();
  return hr;
}

void CChipComponent::ReleaseBus() {
  ReleaseAndClear(m_pI2C);
  ReleaseAndClear(m_pMemory);
}

void CChipComponent::List(std::initializer_list<X_PARAMETER*> parameters) {
  // The list takes addresses, not copies, so values loaded through it land in the chip's own
  // members.
  for (X_PARAMETER* parameter : parameters) m_Parameters.AddTail(parameter);
}

LONG CChipComponent::WithinRange(X_INT& parameter, LONG value) {
  LONG min = 0, max = 0;
  parameter.get_xMin(&min);
  parameter.get_xMax(&max);
  // std::clamp needs its low bound no higher than its high one, which the inner max ensures. For 0
  // to 255, 300 gives 255 and -5 gives 0; a reversed range collapses to min.
  return std::clamp(value, min, std::max(min, max));
}
