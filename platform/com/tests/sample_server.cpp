// A component library for the tests: one class, registered with ProgIDs, and a
// DllMain that creates that class while the library loads.
#include <iterator>

#include "com/com.h"
#include "com/server.h"
#include "com/tests/sample.h"

namespace {

// Shared by all objects of the class, unlike count_, which starts at 0 in each new one.
LONG gLoadHookRuns = 0;
// Holds E_UNEXPECTED until DllMain has tried the creation, so a client can tell an attempt that
// did not run from one with a result.
HRESULT gLoadHookCreation = E_UNEXPECTED;

class CSampleCounter : public Kr4ComObjectRoot, public ISampleCounter {
 public:
  KR4_BEGIN_INTERFACE_MAP(CSampleCounter)
  KR4_INTERFACE_ENTRY(ISampleCounter)
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP_(LONG) Increment() override { return ++count_; }
  STDMETHODIMP_(LONG) LoadHookRuns() override { return gLoadHookRuns; }
  STDMETHODIMP LoadHookCreation() override { return gLoadHookCreation; }

 private:
  LONG count_ = 0;
};

const Kr4ComClass kClasses[] = {
    {&CLSID_SampleCounter, Kr4CreateComObject<CSampleCounter>, "SampleCounter Class",
     SAMPLE_PROGID ".1", SAMPLE_PROGID, "Both", nullptr, true},
};

}  // namespace

const Kr4ComServerTable kr4ComServer = {kClasses, std::size(kClasses), &APPID_Sample, "Kr4Sample"};

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  ++gLoadHookRuns;
#ifdef SAMPLE_REFUSE_LOAD
  return FALSE;
#endif
  // Released at the end of this scope, so only the HRESULT outlives the load and no object is left
  // to keep DllCanUnloadNow at S_FALSE.
  Kr4ComPtr<ISampleCounter> counter;
  gLoadHookCreation = counter.CoCreateInstance(CLSID_SampleCounter);
  return TRUE;
}
