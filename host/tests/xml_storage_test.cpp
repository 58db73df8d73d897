// The configuration store: files in and out, entries and attributes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "com/ptr.h"
#include "framework/scoped_bstr.h"
#include "host/xml_storage.h"

namespace {

class XmlStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's real name over the six X characters, so the pattern has to be a
    // writable array. dir_ keeps its own copy.
    char pattern[] = "/tmp/kr4xml-XXXXXX";
    dir_ = mkdtemp(pattern);
    // Create returns a store that already carries one reference, which the smart pointer takes
    // over. The plain store_ pointer exists for ErrorText and is good only while storage_ holds
    // the store.
    storage_.Attach(store_ = CXmlStorage::Create());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test loads the file.
    std::ofstream(dir_ + "/" + name) << text;
    return dir_ + "/" + name;
  }
  std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  HRESULT Load(const std::string& path) {
    // Each byte becomes one UTF-16 unit, which is right only for ASCII paths such as the ones used
    // here.
    CScopedBstr location(std::u16string(path.begin(), path.end()).c_str());
    return storage_->Load(location);
  }
  HRESULT Save(const std::string& path) {
    CScopedBstr location(std::u16string(path.begin(), path.end()).c_str());
    return storage_->Save(location);
  }
  Kr4ComPtr<IXmlEntry> Root() {
    Kr4ComPtr<IXmlEntry> root;
    storage_->get_Root(&root);
    return root;
  }

  std::string dir_;
  CXmlStorage* store_ = nullptr;
  Kr4ComPtr<IXmlStorage> storage_;
};

// The result is null when nothing matches. Without a name the first child of that element name is
// taken; with one, its Name attribute must match too.
Kr4ComPtr<IXmlEntry> Child(IXmlEntry* parent, const OLECHAR* element,
                           const OLECHAR* name = nullptr) {
  Kr4ComPtr<IXmlEntry> child;
  CScopedBstr elementName(element), nameValue(name);
  if (name) parent->get_ChildEntryByName(elementName, nameValue, &child);
  else parent->get_ChildEntry(elementName, &child);
  return child;
}

TEST_F(XmlStore, MalformedOrMissingFilesAreNamedAndLoseNothing) {
  ASSERT_EQ(Load(Write("good.xml", "<Config><Property Name=\"a\"/></Config>")), S_OK);
  EXPECT_EQ(Load(Write("bad.xml", "<Config>\n  <Property Name=\"a\">\n</Config>\n")), E_FAIL);
  EXPECT_NE(store_->ErrorText().find(dir_ + "/bad.xml:3: malformed XML"), std::string::npos)
      << store_->ErrorText();
  EXPECT_EQ(Load(dir_ + "/missing.xml"), E_FAIL);
  EXPECT_EQ(store_->ErrorText(), dir_ + "/missing.xml: cannot read: No such file or directory");
  EXPECT_EQ(Load(Write("empty.xml", "")), E_FAIL);
  // pugixml parses two top-level elements without complaint, so this error comes from the loader's
  // own check for a second root.
  EXPECT_EQ(Load(Write("two.xml", "<Config/>\n<Config/>\n")), E_FAIL);
  EXPECT_EQ(store_->ErrorText(),
            dir_ + "/two.xml:2: malformed XML: a second root element 'Config'");
  // Opening a folder for reading succeeds on Linux, so the loader has to recognise it itself to
  // give this reason.
  EXPECT_EQ(Load(dir_), E_FAIL);
  EXPECT_EQ(store_->ErrorText(), dir_ + ": cannot read: Is a directory");
  EXPECT_TRUE(Child(Root().Get(), u"Property", u"a"));  // the good document is still there
}

TEST_F(XmlStore, SavesWholeFilesInDocumentOrder) {
  // The second B stands after A, so a save that grouped children by name would fail the order
  // checks below.
  const std::string path = Write("config.xml", "<Config><B/><A/><B Name=\"second\"/></Config>");
  // 0640 differs both from the 0600 that mkstemp gives and from the 0644 used for a new file, so
  // finding it after the save shows that the old mode was copied.
  chmod(path.c_str(), 0640);
  ASSERT_EQ(Load(path), S_OK);
  Kr4ComPtr<IXmlEntry> created;
  CScopedBstr element(u"C");
  ASSERT_EQ(Root()->create_ChildEntry(element, &created), S_OK);
  ASSERT_EQ(Save(path), S_OK);
  const std::string saved = ReadFile(path);
  // "<B />" can only match the first B, because the other one carries an attribute.
  EXPECT_LT(saved.find("<B />"), saved.find("<A />"));
  EXPECT_LT(saved.find("<A />"), saved.find("second"));
  EXPECT_LT(saved.find("second"), saved.find("<C />"));
  struct stat info;
  stat(path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  // Only config.xml may remain: the temporary file beside it must have been renamed over it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);  // no temporary left
  // The temporary file is created in the target's folder, so a missing folder already fails there.
  EXPECT_EQ(Save(dir_ + "/no/such/folder.xml"), E_FAIL);
  EXPECT_NE(store_->ErrorText().find("cannot write"), std::string::npos);
}

TEST_F(XmlStore, SavingKeepsCommentsDeclarationAndInstructions) {
  const std::string path = Write("commented.xml",
                                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 "<!-- how to use this file\n     on two lines -->\n"
                                 "<?kr4 hint?>\n"
                                 "<Config>\n  <!-- inside -->\n  <A/>\n</Config>\n"
                                 "<!-- after the root -->\n");
  ASSERT_EQ(Load(path), S_OK);
  Kr4ComPtr<IXmlEntry> created;
  CScopedBstr element(u"B");
  ASSERT_EQ(Root()->create_ChildEntry(element, &created), S_OK);
  ASSERT_EQ(Save(path), S_OK);
  // Indentation is written afresh and <A/> comes back as <A />, while the line break inside the
  // comment stays as it was. The new B is the last child of Config.
  EXPECT_EQ(ReadFile(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- how to use this file\n     on two lines -->\n"
            "<?kr4 hint?>\n"
            "<Config>\n  <!-- inside -->\n  <A />\n  <B />\n</Config>\n"
            "<!-- after the root -->\n");
}

TEST_F(XmlStore, AttributesConvertAndMissingOnesLeaveTheOutput) {
  // The bytes C3 A9 are U+00E9 and E4 B8 AD are U+4E2D in UTF-8, which the UTF-16 comparison below
  // relies on.
  ASSERT_EQ(Load(Write("a.xml",
                       "<Config Number=\"-42\" Word=\"x1\" Text=\"Caf\xC3\xA9 \xE4\xB8\xAD\"/>")),
            S_OK);
  Kr4ComPtr<IXmlEntry> root = Root();
  LONG value = 7;
  CScopedBstr number(u"Number"), word(u"Word"), text(u"Text"), missing(u"Missing");
  EXPECT_EQ(root->get_AttributeLONG(number, &value), S_OK);
  EXPECT_EQ(value, -42);
  // Neither the missing attribute nor the unparsable "x1" may touch value, so it still holds -42
  // after both calls.
  EXPECT_EQ(root->get_AttributeLONG(missing, &value), S_FALSE);
  EXPECT_EQ(root->get_AttributeLONG(word, &value), E_FAIL);
  EXPECT_EQ(value, -42);
  BSTR read = nullptr;
  EXPECT_EQ(root->get_AttributeBSTR(text, &read), S_OK);
  EXPECT_EQ(std::u16string(read), u"Caf\u00E9 \u4E2D");
  SysFreeString(read);
  read = nullptr;
  EXPECT_EQ(root->get_AttributeBSTR(missing, &read), S_FALSE);
  EXPECT_EQ(read, nullptr);
  // This is the largest value a LONG holds, and the attribute does not exist yet, so the call has
  // to add it.
  root->put_AttributeLONG(missing, 2147483647);
  CScopedBstr wide(u"\u00E9\u4E2D");
  // Word already exists, so its old text "x1" is replaced and no second attribute appears.
  root->put_AttributeBSTR(word, wide);
  ASSERT_EQ(Save(dir_ + "/a.xml"), S_OK);
  const std::string saved = ReadFile(dir_ + "/a.xml");
  EXPECT_NE(saved.find("Missing=\"2147483647\""), std::string::npos);
  EXPECT_NE(saved.find("Word=\"\xC3\xA9\xE4\xB8\xAD\""), std::string::npos);
}

TEST_F(XmlStore, ChildrenByNameSiblingRemovalAndClones) {
  ASSERT_EQ(Load(Write("c.xml",
                       "<S><Group Name=\"x\"/><Property Name=\"p\"/><Group Name=\"y\"/>"
                       "<Group Name=\"x\"/></S>")),
            S_OK);
  Kr4ComPtr<IXmlEntry> root = Root(), first = Child(root.Get(), u"Group"), next;
  CScopedBstr group(u"Group"), x(u"x"), name(u"Name");
  // The search steps over the Property between the two and stops at the Group named y.
  ASSERT_EQ(first->get_NextEntry(group, &next), S_OK);
  BSTR text = nullptr;
  next->get_AttributeBSTR(name, &text);
  EXPECT_EQ(std::u16string(text), u"y");
  SysFreeString(text);
  // Searching from the first Group again, y is skipped because its Name differs, which leaves the
  // last x.
  ASSERT_EQ(first->get_NextEntryByName(group, x, &next), S_OK);  // the last Group
  EXPECT_FALSE(Child(root.Get(), u"Group", u"none"));
  Kr4ComPtr<IXmlEntry> clone;
  // The copy goes directly behind its original, so the document now ends in two Groups named x, as
  // the saved text must show.
  ASSERT_EQ(next->clone_Entry(&clone), S_OK);
  // The root's parent is the document itself, not an element, so a copy would become a second
  // root.
  EXPECT_EQ(root->clone_Entry(&clone), E_FAIL);  // one root only
  Kr4ComPtr<IXmlEntry> property = Child(root.Get(), u"Property", u"p");
  EXPECT_EQ(root->remove_ChildEntry(property.Get()), S_OK);
  LONG value = 0;
  // The element did have a Name. E_FAIL, and not S_FALSE, shows that the entry has lost its
  // element.
  EXPECT_EQ(property->get_AttributeLONG(name, &value), E_FAIL);   // cut loose, not dangling
  // Both are Groups under the same root, so first is a sibling of next.
  EXPECT_EQ(next->remove_ChildEntry(first.Get()), E_INVALIDARG);  // not its child
  ASSERT_EQ(Save(dir_ + "/c.xml"), S_OK);
  const std::string saved = ReadFile(dir_ + "/c.xml");
  EXPECT_EQ(saved.find("Property"), std::string::npos);
  EXPECT_NE(saved.find("<Group Name=\"x\" />\n  <Group Name=\"x\" />\n</S>"), std::string::npos)
      << saved;
  Kr4ComPtr<IXmlEntry> bad;
  CScopedBstr badName(u"two words");
  // A space cannot be part of an element name, so nothing is added to the tree.
  EXPECT_EQ(root->create_ChildEntry(badName, &bad), E_INVALIDARG);
}

}  // namespace
