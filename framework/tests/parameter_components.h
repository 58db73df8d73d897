// A component with a parameter of every kind (and an internal one) for the
// parameter and configuration tests; sub-components are added by the test,
// which keeps them alive.
#pragma once

#include "com/object.h"
#include "com/ptr.h"
#include "framework/base_component_impl.h"
#include "framework/x_parameters.h"

class CParameterComponent : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CParameterComponent)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  CParameterComponent() {
    // Internal parameters are left out of the flattened list, though stepping through the
    // parameters one by one still reaches them.
    internal.put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
    // The list holds pointers to members of this object, so emptying it deletes no parameter. The
    // order here is the order in which enumeration returns them, and the casts give the braced
    // list a single element type.
    for (X_PARAMETER* parameter :
         {static_cast<X_PARAMETER*>(&bitrate), static_cast<X_PARAMETER*>(&standard),
          static_cast<X_PARAMETER*>(&closedGop), static_cast<X_PARAMETER*>(&fileName),
          static_cast<X_PARAMETER*>(&internal)})
      m_Parameters.AddTail(parameter);
  }
  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }

  void AddSubComponent(IBaseComponent* sub) { m_SubComponents.AddTail(sub); }
  void SetInstance(LONG instance) { m_lInstance = instance; }
  void DropParameters() { m_Parameters.RemoveAll(); }
  // Leaves the component without a public parameter, so that flattening it yields not even a
  // marker.
  void OnlyInternal() { m_Parameters.RemoveAll(), m_Parameters.AddTail(&internal); }
  using IBaseComponentImpl::RunCount;

  // Starts at 4000 within 500 to 15000; the tests rely on these limits for clamping, so a given
  // 20000 is stored as 15000.
  X_INT bitrate{Self(), u"Bitrate", u"kbit/s", 4000, 4000, 500, 15000, 100, 1, 1, 0};
  X_ENUM standard{Self(), u"Standard", nullptr, 0, 0, {{0, u"PAL"}, {1, u"NTSC"}, {2, u"SECAM"}}};
  X_BOOL closedGop{Self(), u"Closed GOP", 0, 0};
  X_TEXT fileName{Self(), u"File Name", nullptr, 0, 0, {{0, u"capture.mpg"}}};
  X_INT internal{Self(), u"Internal Counter", nullptr, 7, 7, 0, 100};
};

// Makes one, named; the pointer holds the reference.
inline CParameterComponent* MakeParameterComponent(Kr4ComPtr<IBaseComponent>& holder,
                                                   const OLECHAR* name) {
  Kr4CreateComObject<CParameterComponent>(nullptr, IID_IBaseComponent,
                                          reinterpret_cast<void**>(&holder));
  BSTR text = SysAllocString(name);
  holder->put_Name(text);
  SysFreeString(text);
  // The result carries no reference of its own and is valid while the holder keeps the object
  // alive.
  return static_cast<CParameterComponent*>(holder.Get());
}
