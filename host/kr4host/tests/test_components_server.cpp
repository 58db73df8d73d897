// The class table of kr4host's test component library.
#include <iterator>

#include "com/server.h"
#include "host/kr4host/tests/test_class_ids.h"
#include "host/kr4host/tests/test_pass_through.h"
#include "host/kr4host/tests/test_sink.h"
#include "host/kr4host/tests/test_source.h"

namespace {

// A row ties a class identifier to the function that creates its object, followed by the display
// name, the versioned program identifier and the one without a version. All three classes register
// the threading model "Both".
const Kr4ComClass kClasses[] = {
    {&CLSID_Kr4TestSource, Kr4CreateComObject<CTestSource>, "Test Source", "Kr4Test.Source.1",
     "Kr4Test.Source", "Both", nullptr, false},
    {&CLSID_Kr4TestPassThrough, Kr4CreateComObject<CTestPassThrough>, "Test Pass-Through",
     "Kr4Test.PassThrough.1", "Kr4Test.PassThrough", "Both", nullptr, false},
    {&CLSID_Kr4TestSink, Kr4CreateComObject<CTestSink>, "Test Sink", "Kr4Test.Sink.1",
     "Kr4Test.Sink", "Both", nullptr, false},
};

}  // namespace

// The count is taken from the array, so a new row needs no other change here.
const Kr4ComServerTable kr4ComServer = {kClasses, std::size(kClasses), nullptr, nullptr};
