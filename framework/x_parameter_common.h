// What every parameter class shares: the record, the plain slots and the
// property pairs over it, loading and saving the base attributes, and task
// memory for objects made with new. A parameter lives as long as the component
// that made it: AddRef and Release do not govern its life.
#pragma once

#include <cstddef>

#include "com/ptr.h"
#include "com/task_memory.h"
#include "framework/parameter_interfaces.h"
#include "framework/parameter_records.h"
#include "framework/parameter_storage.h"

// Interface supplies the virtual table and Record the data behind it. A derived class names its
// own interface in AnswersInterface and adds its attributes in LoadOwnAttributes and
// SaveOwnAttributes. Each object owns the strings in its record.
template <class Interface, class Record>
class XParameterCommon : public Interface {
 public:
  // The noexcept matters: with it, a new expression checks for null and skips the constructor when
  // memory runs out, so its result must be tested.
  static void* operator new(size_t size) noexcept { return CoTaskMemAlloc(size); }
  static void operator delete(void* p) { CoTaskMemFree(p); }

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_NOINTERFACE;
    *object = nullptr;
    // The out pointer is already null here, so a refused request leaves no stale pointer behind.
    if (iid != IID_IUnknown && iid != IID_X_PARAMETER && iid != IID_IxParameter &&
        !AnswersInterface(iid))
      return E_NOINTERFACE;
    *object = static_cast<Interface*>(this);
    // A virtual call: X_INT counts the reference, while classes that keep the AddRef below simply
    // get 1.
    this->AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  LONG STDMETHODCALLTYPE Load(IXmlEntry* section) override {
    if (!section || Skipped()) return S_FALSE;
    Kr4ComPtr<IXmlEntry> property;
    // Attach takes over the reference that came with the found property, and the smart pointer
    // releases it on each way out.
    property.Attach(FindProperty(section, m_Param.ParameterName));
    if (!property) return S_FALSE;
    // Skipped has already judged the flags held before; those read here count from the next Load
    // or Save.
    ReadLongAttribute(property.Get(), u"AccessFlags", &m_Param.AccessFlags);
    // Goes straight into the record, not through put_Value. X_ENUM's list is loaded only
    // afterwards, so the value is not checked against it.
    ReadLongAttribute(property.Get(), u"Current", &m_Param.Value);
    ReadLongAttribute(property.Get(), u"Default", &m_Param.DefaultValue);
    LoadOwnAttributes(property.Get());
    return S_OK;
  }
  LONG STDMETHODCALLTYPE Save(IXmlEntry* section) override {
    if (!section || Skipped()) return S_FALSE;
    Kr4ComPtr<IXmlEntry> property;
    // Save creates a missing property where Load gives up, so a parameter new to the configuration
    // gets its entry here.
    property.Attach(FindOrCreateProperty(section, m_Param.ParameterName));
    if (!property) return S_FALSE;
    WriteLongAttribute(property.Get(), u"AccessFlags", m_Param.AccessFlags);
    WriteLongAttribute(property.Get(), u"Current", m_Param.Value);
    WriteLongAttribute(property.Get(), u"Default", m_Param.DefaultValue);
    SaveOwnAttributes(property.Get());
    return S_OK;
  }
  LONG STDMETHODCALLTYPE get_Type() override { return m_Param.Type; }
  // This is the record's own string, which the caller must not free; get_xName gives a copy
  // instead.
  BSTR STDMETHODCALLTYPE get_Name() override { return m_Param.ParameterName; }
  void* STDMETHODCALLTYPE get_Owner() override { return m_Param.ibpOwner; }
  LONG STDMETHODCALLTYPE get_AccessFlags() override { return m_Param.AccessFlags; }
  LONG STDMETHODCALLTYPE get_Value() override { return m_Param.Value; }
  LONG STDMETHODCALLTYPE put_AccessFlags(LONG flags) override {
    return m_Param.AccessFlags = flags;
  }
  // Returns the value in force afterwards. Here that is the one given, while X_ENUM's override may
  // keep the old one.
  LONG STDMETHODCALLTYPE put_Value(LONG value) override { return m_Param.Value = value; }
  LONG STDMETHODCALLTYPE get_DefaultValue() override { return m_Param.DefaultValue; }
  // Plain parameters have no text. The caller's string stays the caller's.
  LONG STDMETHODCALLTYPE get_Text(BSTR* text) override {
    // Cleared so that the caller can free the result whether or not the parameter has text.
    if (text) *text = nullptr;
    return 0;
  }
  LONG STDMETHODCALLTYPE put_Text(BSTR) override { return 0; }

  STDMETHODIMP get_xType(LONG* pVal) override { return Hand(pVal, m_Param.Type); }
  STDMETHODIMP put_xType(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_xAccessFlags(LONG* pVal) override { return Hand(pVal, m_Param.AccessFlags); }
  STDMETHODIMP put_xAccessFlags(LONG newVal) override {
    return Store(&m_Param.AccessFlags, newVal);
  }
  STDMETHODIMP get_xName(BSTR* pVal) override { return HandCopy(pVal, m_Param.ParameterName); }
  STDMETHODIMP put_xName(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_xUnits(BSTR* pVal) override { return HandCopy(pVal, m_Param.ParameterUnits); }
  STDMETHODIMP put_xUnits(BSTR) override { return E_NOTIMPL; }
  // A cast from void* adjusts no address, so the owner given to the constructor must already have
  // been an IUnknown pointer when it became void*. A null owner is handed out as null with S_OK.
  STDMETHODIMP get_xOwner(IUnknown** pVal) override {
    if (!pVal) return E_FAIL;
    *pVal = static_cast<IUnknown*>(m_Param.ibpOwner);  // no reference
    return S_OK;
  }
  STDMETHODIMP put_xOwner(IUnknown*) override { return E_NOTIMPL; }
  STDMETHODIMP get_xValue(LONG* pVal) override { return Hand(pVal, m_Param.Value); }
  // Stores into the record without going through the virtual put_Value.
  STDMETHODIMP put_xValue(LONG newVal) override { return Store(&m_Param.Value, newVal); }
  STDMETHODIMP get_xDefaultValue(LONG* pVal) override { return Hand(pVal, m_Param.DefaultValue); }
  STDMETHODIMP put_xDefaultValue(LONG newVal) override {
    return Store(&m_Param.DefaultValue, newVal);
  }

  // The record as the Info getters hand it out: the caller owns the copies.
  void CopyTo(Record* record) const { CopyParameterRecord(record, m_Param); }

 protected:
  // Copies both strings, so the caller's may be temporary; a null one stays null. The owner is
  // kept as a bare pointer without a reference.
  XParameterCommon(void* owner, const OLECHAR* name, const OLECHAR* units, LONG type, LONG value,
                   LONG defaultValue) {
    m_Param.Type = type;
    m_Param.ParameterName = name ? SysAllocString(name) : nullptr;
    m_Param.ParameterUnits = units ? SysAllocString(units) : nullptr;
    m_Param.ibpOwner = owner;
    m_Param.Value = value;
    m_Param.DefaultValue = defaultValue;
  }
  // Only the record is copied: m_lRef starts at 1 again, and m_Param is zeroed before the copy is
  // made into it.
  XParameterCommon(const XParameterCommon& other) : Interface() {
    CopyParameterRecord(&m_Param, other.m_Param);
  }
  // Runs after the derived destructor, which can therefore still read the record.
  ~XParameterCommon() { ClearParameterRecord(&m_Param); }
  // Copies every field and keeps the class's own type.
  void Assign(const Record& record) {
    // Type steers AnswersInterface and Skipped, so it must not change with the data: an X_ENUM of
    // type X_TYPE_ENUM that takes over a text parameter's record stays an enumeration.
    const LONG type = m_Param.Type;
    CopyParameterRecord(&m_Param, record);
    m_Param.Type = type;
  }

  // Asked for ids other than the three that QueryInterface accepts for all parameters.
  virtual bool AnswersInterface(REFIID iid) = 0;
  // Called by Load once the property is found and the common attributes are read; the default
  // suits classes that add none.
  virtual void LoadOwnAttributes(IXmlEntry*) {}
  virtual void SaveOwnAttributes(IXmlEntry*) {}

  static HRESULT Hand(LONG* out, LONG value) {
    if (!out) return E_FAIL;
    *out = value;
    return S_OK;
  }
  static HRESULT Store(LONG* field, LONG value) {
    *field = value;
    return S_OK;
  }
  // The caller frees the copy. A null text is not an error: it gives null and S_OK.
  static HRESULT HandCopy(BSTR* out, BSTR text) {
    if (!out) return E_FAIL;
    *out = text ? SysAllocString(text) : nullptr;
    return S_OK;
  }

  // Zeroed before the constructor body runs. SetLists relies on this when it destroys the previous
  // lists of a newly built X_ENUM, which are then null.
  Record m_Param{};
  // Used by X_INT's AddRef, whose first call returns 1 and leaves 2.
  LONG m_lRef = 1;

 private:
  // Internal parameters stay out of the configuration, text parameters never do.
  bool Skipped() const {
    // An X_INT with the internal flag is neither loaded nor saved; a text parameter with the same
    // flag is both.
    return (m_Param.AccessFlags & X_TYPE_ACCESS_INTERNAL) && m_Param.Type != X_TYPE_TEXT;
  }
};
