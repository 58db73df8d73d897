// The fuzz input loaded into a configuration store, for the XML fuzz programs.
#pragma once

#include "com/ptr.h"
#include "framework/host_interfaces.h"
#include "tests/fuzz/fuzz_target.h"

// The store holding the input's document, or null when the store refused the
// input (which it must do with a reason).
Kr4ComPtr<IXmlStorage> LoadFuzzXml(const uint8_t* data, size_t size);
// The example graph beside kr4host and a few small documents.
FuzzSeeds XmlSeeds();
