// A filter library of one null transform, registered with a filter setup record.
#include "dshow/tests/sample_filter.h"
#include "dshow/dshow.h"

namespace {

class CSampleFilter : public CTransInPlaceFilter {
 public:
  // The entry point for the class factory. With nothrow, a failed allocation returns null instead
  // of throwing through the COM boundary; the object comes back without a reference of its own.
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    return new (std::nothrow) CSampleFilter(outer, phr);
  }
  HRESULT CheckInputType(const CMediaType* type) override {
    return *type->Type() == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample*) override { return S_OK; }

 private:
  // The last argument tells the base class that Transform leaves the data unmodified.
  CSampleFilter(IUnknown* outer, HRESULT* phr)
      : CTransInPlaceFilter("sample filter", outer, CLSID_Kr4SampleFilter, phr, false) {}
};

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO}};
// The second BOOL marks the output pin; both pins share the one audio type.
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kPinTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_Kr4SampleFilter, u"KR4 Sample Filter",
                                   KR4_SAMPLE_FILTER_MERIT, 2, kPins};

}  // namespace

// The base library finds the classes of this module through these two globals, so their names and
// linkage must stay. The setup pointer at the end supplies what registration writes.
CFactoryTemplate g_Templates[] = {
    {u"KR4 Sample Filter", &CLSID_Kr4SampleFilter, CSampleFilter::CreateInstance, nullptr, &kSetup},
};
// Computed from the array, so that a new entry is counted without a further edit.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// Both exports go through the same call, where TRUE registers and FALSE removes.
extern "C" HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
extern "C" HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
