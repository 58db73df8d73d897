// A component with a parameter of every kind and a sub-component, configured
// from and saved to files of the configuration store. xmllint reads the saved
// files, so the file format is checked by an outside parser.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "framework/scoped_bstr.h"
#include "framework/tests/parameter_components.h"
#include "host/xml_storage.h"

namespace {

// Widens each char by itself without decoding, so it is meant for ASCII text.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Each test gets its own folder and an encoder with an audio sub-component. Section loads XML text
// into the store, the components read or change that tree in memory, and SaveAs writes it out for
// XPath to query. A change made after SaveAs is therefore not in the file until the next SaveAs.
class Configuration : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/kr4cfg-XXXXXX";
    dir_ = mkdtemp(pattern);
    encoder_ = MakeParameterComponent(encoderHolder_, u"encoder");
    audio_ = MakeParameterComponent(audioHolder_, u"Audio Input");
    encoder_->AddSubComponent(audioHolder_.Get());
    // With this number the encoder looks for a group "Audio Input 2" before the plain "Audio
    // Input".
    encoder_->SetInstance(2);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // A store with a root "Config", or the one a file holds.
  Kr4ComPtr<IXmlEntry> Section(const std::string& fileText = "<Config/>") {
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // Load opens it.
    std::ofstream(Path("in.xml")) << fileText;
    // Each call puts a new store in place of the last, and SaveAs then writes the new one.
    storage_.Attach(CXmlStorage::Create());
    CScopedBstr location(Wide(Path("in.xml")).c_str());
    EXPECT_EQ(storage_->Load(location), S_OK);
    Kr4ComPtr<IXmlEntry> root;
    storage_->get_Root(&root);
    return root;
  }
  void SaveAs(const std::string& name) {
    CScopedBstr location(Wide(Path(name)).c_str());
    ASSERT_EQ(storage_->Save(location), S_OK);
  }
  std::string XPath(const std::string& name, const std::string& expression) const {
    // The shell sees the expression in double quotes, so strings inside it need single quotes.
    // Error output is joined to the result, so that a failed query shows its message in the
    // comparison.
    const std::string command = "xmllint --xpath \"" + expression + "\" " + Path(name) + " 2>&1";
    std::string text;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
      pclose(pipe);
    }
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  std::u16string TextOf(X_PARAMETER& parameter) {
    BSTR text = nullptr;
    parameter.get_Text(&text);
    // Copied before the string is freed; a null text counts as empty.
    std::u16string copy = text ? text : u"";
    SysFreeString(text);
    return copy;
  }
  void ChangeSettings() {
    encoder_->bitrate = 6000;
    encoder_->bitrate.put_AccessFlags(X_TYPE_ACCESS_PROTECTED);
    encoder_->standard = 2;
    encoder_->closedGop = 1;
    encoder_->closedGop.put_AccessFlags(X_TYPE_ACCESS_READONLY | X_TYPE_ACCESS_HIDDEN);
    CScopedBstr name(u"news.mpg");
    encoder_->fileName.put_Text(name);
    // Differs from the 7 of a fresh component, so a saved value would be noticed after a reload.
    encoder_->internal = 55;
  }

  std::string dir_;
  Kr4ComPtr<IXmlStorage> storage_;
  Kr4ComPtr<IBaseComponent> encoderHolder_, audioHolder_;
  CParameterComponent *encoder_ = nullptr, *audio_ = nullptr;
};

TEST_F(Configuration, StoreStateWritesEachParameterAsAPropertyElement) {
  ChangeSettings();
  Kr4ComPtr<IXmlEntry> section = Section();
  ASSERT_EQ(encoderHolder_->StoreState(section.Get()), S_OK);
  SaveAs("stored.xml");
  // XPath counts positions from 1, so Value[3] is the entry with Index 2. Access flags are stored
  // as one decimal number: read-only and hidden together give 3.
  const struct {
    const char *expression, *expected;
  } checks[] = {
      {"count(/Config/Property)", "4"},  // the internal one is left out
      {"string(/Config/Property[1]/@Name)", "Bitrate"},
      {"string(/Config/Property[@Name='Bitrate']/@Current)", "6000"},
      {"string(/Config/Property[@Name='Bitrate']/@Default)", "4000"},
      {"string(/Config/Property[@Name='Bitrate']/@Min)", "500"},
      {"string(/Config/Property[@Name='Bitrate']/@Max)", "15000"},
      {"string(/Config/Property[@Name='Bitrate']/@AccessFlags)", "8"},
      {"string(/Config/Property[@Name='Closed GOP']/@AccessFlags)", "3"},
      {"count(/Config/Property[@Name='Closed GOP']/@Min)", "0"},
      {"count(/Config/Property[@Name='Standard']/Value)", "3"},
      {"string(/Config/Property[@Name='Standard']/Value[3]/@Index)", "2"},
      {"string(/Config/Property[@Name='Standard']/Value[3]/@Text)", "SECAM"},
      {"string(/Config/Property[@Name='Standard']/@Current)", "2"},
      {"count(/Config/Property[@Name='File Name']/Value)", "1"},
      {"string(/Config/Property[@Name='File Name']/Value/@Text)", "news.mpg"},
      {"count(/Config/Group)", "0"},  // storing creates no group
  };
  for (const auto& check : checks)
    EXPECT_EQ(XPath("stored.xml", check.expression), check.expected) << check.expression;

  // UnInitialize also saves the sub-components, each in a group of its name, where StoreState
  // above wrote the encoder's own parameters only.
  ASSERT_EQ(encoderHolder_->UnInitialize(section.Get()), S_OK);
  SaveAs("stored.xml");
  EXPECT_EQ(XPath("stored.xml", "count(/Config/Group[@Name='Audio Input']/Property)"), "4");
  EXPECT_EQ(XPath("stored.xml", "count(/Config/Group)"), "1");
}

TEST_F(Configuration, AFreshComponentReloadsEqualValues) {
  ChangeSettings();
  // Unlike the encoder's 6000, so the test notices if the two components' values are mixed up.
  audio_->bitrate = 700;
  Kr4ComPtr<IXmlEntry> section = Section();
  encoderHolder_->UnInitialize(section.Get());
  SaveAs("saved.xml");

  Kr4ComPtr<IBaseComponent> freshHolder, freshAudioHolder;
  CParameterComponent* fresh = MakeParameterComponent(freshHolder, u"encoder");
  CParameterComponent* freshAudio = MakeParameterComponent(freshAudioHolder, u"Audio Input");
  fresh->AddSubComponent(freshAudioHolder.Get());
  // The saved text goes through a new file and a new store, so the fresh components cannot see
  // anything left in the old tree.
  Kr4ComPtr<IXmlEntry> loaded = Section(
      std::string(std::istreambuf_iterator<char>(std::ifstream(Path("saved.xml")).rdbuf()), {}));
  ASSERT_EQ(freshHolder->Initialize(loaded.Get()), S_OK);
  EXPECT_EQ(fresh->bitrate, 6000);
  EXPECT_EQ(fresh->bitrate.get_AccessFlags(), X_TYPE_ACCESS_PROTECTED);
  EXPECT_EQ(fresh->standard, 2);
  EXPECT_EQ(fresh->closedGop, 1);
  EXPECT_EQ(fresh->closedGop.get_AccessFlags(), X_TYPE_ACCESS_READONLY | X_TYPE_ACCESS_HIDDEN);
  EXPECT_EQ(TextOf(fresh->fileName), u"news.mpg");
  EXPECT_EQ(fresh->internal, 7);  // never saved
  EXPECT_EQ(freshAudio->bitrate, 700);
}

TEST_F(Configuration, StoredListsKeepTheirOrderAndTexts) {
  // The stored list puts 2 before 0, leaves out 1 and names an index 7 that the component does not
  // have. The component takes over the order and the texts, and skips the 7.
  Kr4ComPtr<IXmlEntry> section = Section(
      "<Config><Property Name='Standard' Current='0'>"
      "<Value Index='2' Text='Secam here'/><Value Index='0' Text='Pal here'/><Value Index='7' "
      "Text='unknown'/>"
      "</Property><Property Name='Internal Counter' Current='99'/></Config>");
  encoderHolder_->Initialize(section.Get());
  X_ENUM& standard = encoder_->standard;
  LONG value = -1;
  BSTR text = nullptr;
  ASSERT_EQ(standard.get_xFirstValue(&value), S_OK);
  EXPECT_EQ(value, 2);
  ASSERT_EQ(standard.get_xNextValue(&value), S_OK);
  EXPECT_EQ(value, 0);
  // Only two of the three stored entries were accepted, so the list ends here.
  EXPECT_EQ(standard.get_xNextValue(&value), E_FAIL);
  standard.get_xFirstText(&text);
  EXPECT_EQ(std::u16string(text), u"Secam here");
  SysFreeString(text);
  // Index 1 is missing from the stored list, so the assignment is ignored and the stored 0 stays.
  standard = 1;  // no longer offered
  EXPECT_EQ(standard, 0);
  // The file offers 99 for this parameter, but an internal one is not loaded either.
  EXPECT_EQ(encoder_->internal, 7);
  encoderHolder_->StoreState(section.Get());  // a list saved once stays as saved
  SaveAs("order.xml");
  EXPECT_EQ(XPath("order.xml", "count(/Config/Property[@Name='Standard']/Value)"), "3");
  EXPECT_EQ(XPath("order.xml", "string(/Config/Property[@Name='Standard']/Value[3]/@Text)"),
            "unknown");
}

TEST_F(Configuration, LoadedValuesAreTakenAsStoredUntilTheNextChange) {
  Kr4ComPtr<IXmlEntry> section =
      Section("<Config><Property Name='Bitrate' Current='99999'/></Config>");
  // Loading does not apply the limits: 99999 stays although the maximum is 15000.
  encoderHolder_->Initialize(section.Get());
  EXPECT_EQ(encoder_->bitrate, 99999);
  EXPECT_EQ(encoder_->bitrate.get_DefaultValue(),
            4000);  // missing attributes keep the built-in values
  // The same 99999 now arrives as a change, and is cut to the encoder's own maximum of 15000.
  X_INT given(nullptr, u"Bitrate", nullptr, 99999, 0, 0, 0);
  EXPECT_EQ(static_cast<IBaseParameter*>(encoder_)->put_Parameter(&given), S_OK);
  EXPECT_EQ(encoder_->bitrate, 15000);
}

TEST_F(Configuration, SubComponentsPreferTheirInstanceGroup) {
  const std::string groups =
      "<Config><Group Name='Audio Input 2'><Property Name='Bitrate' Current='1000'/></Group>"
      "<Group Name='Audio Input'><Property Name='Bitrate' Current='2000'/></Group></Config>";
  Kr4ComPtr<IXmlEntry> section = Section(groups);
  encoderHolder_->Initialize(section.Get());
  EXPECT_EQ(audio_->bitrate, 1000);
  // There is no group "Audio Input 3", so the plain group is read and gives 2000.
  encoder_->SetInstance(3);
  encoderHolder_->Initialize(section.Get());
  EXPECT_EQ(audio_->bitrate, 2000);
  audio_->bitrate = 3000;
  // The 3000 goes into the plain group, and the group of instance 2 keeps its 1000.
  encoderHolder_->UnInitialize(section.Get());
  SaveAs("groups.xml");
  EXPECT_EQ(XPath("groups.xml", "string(/Config/Group[@Name='Audio Input']/Property/@Current)"),
            "3000");
  EXPECT_EQ(XPath("groups.xml", "string(/Config/Group[@Name='Audio Input 2']/Property/@Current)"),
            "1000");
  // Never saved, so reading 3000 afterwards shows that ReInitialize loaded the stored value again.
  audio_->bitrate = 4000;
  encoderHolder_->ReInitialize(section.Get());  // the plain name only
  EXPECT_EQ(audio_->bitrate, 3000);
}

TEST_F(Configuration, WithoutASectionNothingIsLoadedOrSaved) {
  // Not the default of 4000, so a silent reset would be seen.
  encoder_->bitrate = 4500;
  EXPECT_EQ(encoderHolder_->Initialize(nullptr), S_OK);
  EXPECT_EQ(encoder_->bitrate, 4500);
  EXPECT_EQ(encoderHolder_->StoreState(nullptr), S_OK);
  // Started twice, so a single stop inside UnInitialize would leave the count at 1.
  encoderHolder_->Start(0, nullptr);
  encoderHolder_->Start(0, nullptr);
  EXPECT_EQ(encoderHolder_->UnInitialize(nullptr), S_OK);
  EXPECT_EQ(encoder_->RunCount(), 0);  // stopped as often as started
}

TEST_F(Configuration, SubComponentsAreFoundByNameAndInOrder) {
  Kr4ComPtr<IBaseComponent> otherHolder;
  MakeParameterComponent(otherHolder, u"Video Output");
  encoder_->AddSubComponent(otherHolder.Get());
  // The second name differs only in case, and the search must not find it.
  CScopedBstr name(u"Video Output"), missing(u"video output");
  // A pointer that is neither null nor valid, to prove that a failed search writes null.
  IBaseComponent* found = reinterpret_cast<IBaseComponent*>(1);
  EXPECT_EQ(encoderHolder_->get_SubComponentByName(missing, &found), E_NOINTERFACE);
  EXPECT_EQ(found, nullptr);
  ASSERT_EQ(encoderHolder_->get_SubComponentByName(name, &found), S_OK);
  EXPECT_EQ(found, otherHolder.Get());
  // A component that was found comes with a reference, which the caller releases.
  found->Release();
  IBaseComponent* sub = nullptr;
  ASSERT_EQ(encoderHolder_->get_FirstSubComponent(&sub), S_OK);
  EXPECT_EQ(sub, audioHolder_.Get());
  sub->Release();
  // The encoder remembers the position between calls: this continues after the component that
  // get_FirstSubComponent gave.
  ASSERT_EQ(encoderHolder_->get_NextSubComponent(&sub), S_OK);
  EXPECT_EQ(sub, otherHolder.Get());
  sub->Release();
  EXPECT_EQ(encoderHolder_->get_NextSubComponent(&sub), E_NOINTERFACE);
  IBaseParameter* parameters = nullptr;
  // The encoder has this interface itself, yet the answer comes from its first sub-component that
  // offers it, here the audio one.
  EXPECT_EQ(encoderHolder_->QueryComponentInterface(IID_IBaseParameter,
                                                    reinterpret_cast<void**>(&parameters)),
            S_OK);
  // The bases of one object can lie at different addresses, so the pointer is cast down to the
  // component and up to IBaseComponent before the comparison.
  EXPECT_EQ(static_cast<IBaseComponent*>(static_cast<CParameterComponent*>(parameters)),
            audioHolder_.Get());
  parameters->Release();
}

}  // namespace
