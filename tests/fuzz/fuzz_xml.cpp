/*
 * Turns raw fuzz bytes into a loaded store by way of a file, since the store loads from a path,
 * and supplies seeds for programs that start from such a store.
 */
#include "tests/fuzz/fuzz_xml.h"

#include <fstream>
#include <iterator>

#include "framework/scoped_bstr.h"
#include "host/xml_storage.h"
#include "tests/fuzz/fuzz_input_file.h"
#include "win32/strings.h"

Kr4ComPtr<IXmlStorage> LoadFuzzXml(const uint8_t* data, size_t size) {
  CXmlStorage* store = CXmlStorage::Create();
  FuzzCheck(store != nullptr, "a store is made");
  Kr4ComPtr<IXmlStorage> storage;
  storage.Attach(store);
  const CScopedBstr path(Kr4Utf8ToUtf16(FuzzInputFile(data, size)).c_str());
  if (SUCCEEDED(storage->Load(path))) return storage;
  FuzzCheck(!store->ErrorText().empty(), "a refused file has a reason");
  return {};
}

FuzzSeeds XmlSeeds() {
  std::ifstream example(KR4_SOURCE_DIR "/host/examples/test-chain.xml", std::ios::binary);
  FuzzSeeds seeds{{std::istreambuf_iterator<char>(example), std::istreambuf_iterator<char>()}};
  FuzzCheck(!seeds[0].empty(), "the example graph is read");
  // Output -1 and Input 2147483648, one past the largest signed 32-bit number, start the fuzzer at
  // both ends of the stream number range.
  seeds.push_back(
      FuzzBytes("<Graph><Component Name=\"a\" CLSID=\"{x}\"/>"
                "<Connection From=\"a\" Output=\"-1\" To=\"a\" Input=\"2147483648\"/></Graph>"));
  // The declaration says UTF-16 while the bytes are UTF-8, with a two-byte and a four-byte
  // character.
  seeds.push_back(FuzzBytes(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><a Name=\"\xC3\xA9\xF0\x9F\x8E\xA5\"/>"));
  return seeds;
}
