// Parameter objects and a component's parameter interface: values, texts and
// lists, how a given parameter changes an own one, the records handed to the
// host, and the flattened list.
#include <gtest/gtest.h>

#include <string>

#include "com/safearray.h"
#include "com/task_memory.h"
#include "framework/parameter_objects.h"
#include "framework/tests/parameter_components.h"
#include "framework/tests/test_components.h"
#include "framework/value_list.h"

namespace {

// Reads the string without freeing it, so ownership stays with the caller. Null gives an empty
// text, which makes a null and an empty string compare equal.
std::u16string Text(BSTR text) { return text ? std::u16string(text) : std::u16string(); }

class ParameterModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the component exists, so that its own blocks show up as a difference if they
    // are not given back.
    blocks_ = Kr4CoTaskMemBlocks();
    component_ = MakeParameterComponent(holder_, u"encoder");
  }
  void TearDown() override {
    // Released here and not left to the member's destructor, which runs after TearDown, when the
    // count has already been compared.
    holder_.Release();
    EXPECT_EQ(Kr4CoTaskMemBlocks(), blocks_);  // nothing leaked, nothing freed twice
  }
  IBaseParameter* Parameters() { return static_cast<IBaseParameter*>(component_); }

  LONG blocks_ = 0;
  Kr4ComPtr<IBaseComponent> holder_;
  CParameterComponent* component_ = nullptr;
};

// The cases run in order against one component, so a result depends on what the case before it
// stored: bitrate goes from 4000 to 15000, 500 and 15000 again. S_OK is no proof of a new value,
// as the enumerated value outside the list is answered with S_OK while the stored value stays 0.
TEST_F(ParameterModel, GivenValuesAreMadeValidAsEachTypeAsks) {
  struct Case {
    const char* what;
    X_PARAMETER* given;
    LONG stored;
    HRESULT result;
  };
  // The given objects carry zero limits, yet clamping uses the component's own 500 to 15000, and
  // those limits survive the call: -5 still becomes 500 after 20000 was given.
  X_INT above(nullptr, u"Bitrate", nullptr, 20000, 0, 0, 0),
      below(nullptr, u"Bitrate", nullptr, -5, 0, 0, 0);
  X_INT same(nullptr, u"Bitrate", nullptr, 15000, 0, 0, 0);
  X_BOOL seven(nullptr, u"Closed GOP", 7, 0);
  // The component's own list decides what is valid. Value 5 is refused although the given list
  // contains it, and 2 is accepted although the given list is empty.
  X_ENUM outside(nullptr, u"Standard", nullptr, 5, 0, {{5, u"x"}}),
      inside(nullptr, u"Standard", nullptr, 2, 0, {});
  const Case cases[] = {
      {"above the maximum", &above, 15000, S_OK},
      {"below the minimum", &below, 500, S_OK},
      {"already the clamped value", &same, 500, S_OK},  // stored 15000 then 500: changed
      {"boolean 7", &seven, 1, S_OK},
      {"enumerated value outside the list", &outside, 0, S_OK},
      {"enumerated value of the list", &inside, 2, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Parameters()->put_Parameter(c.given), c.result);
    X_PARAMETER* own = nullptr;
    Parameters()->get_Parameter(c.given->get_Name(), &own);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->get_Value(), c.given == &same ? 15000 : c.stored);
  }
  EXPECT_EQ(Parameters()->put_Parameter(&same), S_FALSE);  // the clamped value was already stored
  component_->bitrate.put_xMin(20000);  // minimum above maximum: the minimum wins
  EXPECT_EQ(Parameters()->put_Parameter(&below), S_OK);
  EXPECT_EQ(component_->bitrate, 20000);
}

TEST_F(ParameterModel, AnotherTypeOrNameChangesNothing) {
  // The name matches but the type does not. The flags are set as well, to show that a refused
  // parameter is not applied in part.
  X_BOOL wrongType(nullptr, u"Bitrate", 1, 0);
  wrongType.put_AccessFlags(X_TYPE_ACCESS_READONLY);
  EXPECT_EQ(Parameters()->put_Parameter(&wrongType), S_FALSE);
  EXPECT_EQ(component_->bitrate.get_AccessFlags(), 0);
  EXPECT_EQ(component_->bitrate, 4000);
  X_INT unknown(nullptr, u"bitrate", nullptr, 600, 0, 0, 0);  // names are compared exactly
  EXPECT_EQ(Parameters()->put_ParameterByName(&unknown), S_FALSE);
  EXPECT_EQ(component_->bitrate, 4000);
  // With no parameters left, a lookup answers S_FALSE and not an error, for a null argument too.
  component_->DropParameters();
  EXPECT_EQ(Parameters()->put_ParameterByName(&unknown), S_FALSE);
  EXPECT_EQ(Parameters()->put_ParameterByName(nullptr), S_FALSE);
}

TEST_F(ParameterModel, AccessFlagsTravelWithTheValue) {
  for (LONG flags : {LONG(X_TYPE_ACCESS_PROTECTED),
                     LONG(X_TYPE_ACCESS_READONLY | X_TYPE_ACCESS_HIDDEN), LONG(0)}) {
    // Adding the flags gives different flags a different value. The final round passes 0, which
    // shows that flags set earlier are cleared again and not merely added to.
    X_INT given(nullptr, u"Bitrate", nullptr, 6000 + flags, 0, 0, 0);
    given.put_AccessFlags(flags);
    EXPECT_EQ(Parameters()->put_ParameterByName(&given), S_OK);
    LONG stored = -1;
    component_->bitrate.get_xAccessFlags(&stored);
    EXPECT_EQ(stored, flags);
  }
}

TEST_F(ParameterModel, GetParameterAnswersFalseEvenWhenFound) {
  TestBstr name(u"Standard");
  X_PARAMETER* found = nullptr;
  // S_FALSE comes back in both cases here, so a caller has to test the pointer: it is the
  // component's own object when found and null when missing. The ByName variant below does tell
  // the two apart by its result.
  EXPECT_EQ(Parameters()->get_Parameter(name, &found), S_FALSE);
  EXPECT_EQ(found, static_cast<X_PARAMETER*>(&component_->standard));
  TestBstr missing(u"Nothing");
  EXPECT_EQ(Parameters()->get_Parameter(missing, &found), S_FALSE);
  EXPECT_EQ(found, nullptr);
  IxParameter* remote = nullptr;
  EXPECT_EQ(Parameters()->get_ParameterByName(name, &remote), S_OK);
  EXPECT_NE(remote, nullptr);
  EXPECT_EQ(Parameters()->get_ParameterByName(missing, &remote), S_FALSE);
  EXPECT_EQ(remote, nullptr);
}

TEST_F(ParameterModel, EnumeratedTextsSelectAndReport) {
  X_ENUM& standard = component_->standard;
  BSTR text = nullptr;
  // The text methods return the number of the entry, 0 for PAL and 2 for SECAM, or -1 when there
  // is none. The x variants return an HRESULT instead.
  EXPECT_EQ(standard.get_Text(&text), 0);
  EXPECT_EQ(Text(text), u"PAL");
  SysFreeString(text);
  TestBstr secam(u"SECAM"), unknown(u"secam");
  EXPECT_EQ(standard.put_Text(secam), 2);
  EXPECT_EQ(standard, 2);
  // Texts are compared with their case, so the lower-case spelling finds nothing and the selection
  // stays at 2.
  EXPECT_EQ(standard.put_Text(unknown), -1);
  EXPECT_EQ(standard, 2);
  EXPECT_EQ(standard.put_xText(secam), S_OK);  // any entry found is a success, not only the first
  EXPECT_EQ(standard.get_xText(&text), S_OK);
  EXPECT_EQ(Text(text), u"SECAM");
  SysFreeString(text);
  // This setter can leave a value without an entry, which then reads back as the text "None" with
  // -1. Assignment with = does check the list, as the 7 below shows.
  standard.put_xValue(9);  // stored without looking at the list
  EXPECT_EQ(standard.get_Text(&text), -1);
  EXPECT_EQ(Text(text), u"None");
  SysFreeString(text);
  standard = 1;
  EXPECT_EQ(standard, 1);
  standard = 7;  // not in the list: the value stays
  EXPECT_EQ(standard, 1);
}

// A caller keeps its [in] string: it frees it itself afterwards (the sanitizer
// and the block count catch a second free).
TEST_F(ParameterModel, SettersLeaveTheCallersStringAlone) {
  X_TEXT& fileName = component_->fileName;
  X_PARAMETER* setters[] = {&component_->bitrate, &component_->closedGop, &component_->standard,
                            &fileName};
  for (X_PARAMETER* parameter : setters) {
    BSTR mine = SysAllocString(u"NTSC");
    // The result is ignored because the text suits just two of the four: it selects entry 1 of the
    // enumeration and replaces the file name.
    parameter->put_Text(mine);
    EXPECT_EQ(Text(mine), u"NTSC");
    SysFreeString(mine);
  }
  EXPECT_EQ(component_->standard, 1);
  BSTR text = nullptr;
  fileName.get_Text(&text);
  EXPECT_EQ(Text(text), u"NTSC");
  SysFreeString(text);
}

TEST_F(ParameterModel, ListSizeRebuildsBothListsOnce) {
  // The starting values 4 and 5 differ from the positions, so the loop below can tell a rebuilt
  // list, numbered 0, 1, 2 with the text "None", from one that kept its old entries.
  X_ENUM two(nullptr, u"Two", nullptr, 0, 0, {{4, u"four"}, {5, u"five"}});
  EXPECT_EQ(two.put_xListSize(3), S_OK);
  LONG size = 0;
  two.get_xListSize(&size);
  EXPECT_EQ(size, 3);
  LONG value = -1;
  BSTR text = nullptr;
  for (LONG i = 0; i < 3; ++i) {
    // The First calls put the cursor at the start and the Next calls move it on, with values and
    // texts read in step.
    EXPECT_EQ(i ? two.get_xNextValue(&value) : two.get_xFirstValue(&value), S_OK);
    EXPECT_EQ(value, i);
    EXPECT_EQ(i ? two.get_xNextText(&text) : two.get_xFirstText(&text), S_OK);
    EXPECT_EQ(Text(text), u"None");
    SysFreeString(text);
  }
  // Past the last entry the call fails and also sets the output to 0, so the earlier 2 does not
  // linger.
  EXPECT_EQ(two.get_xNextValue(&value), E_FAIL);
  EXPECT_EQ(value, 0);
  TestBstr renamed(u"renamed");
  // A changed text serves as a marker: a rebuild would turn it back into "None", so finding it
  // afterwards proves that setting the same size left the list alone.
  EXPECT_EQ(two.put_xFirstText(renamed), S_OK);
  EXPECT_EQ(two.put_xListSize(3), S_OK);  // the same size: nothing changes
  two.get_xFirstText(&text);
  EXPECT_EQ(Text(text), u"renamed");
  SysFreeString(text);
  EXPECT_EQ(two.put_xListSize(-1), E_INVALIDARG);
}

TEST_F(ParameterModel, InfoRecordsAreCopiesTheCallerOwns) {
  // Has to start zeroed, since a call frees the strings and arrays the record already holds before
  // it fills in new ones.
  X_ENUM_PARAMETER info = {};
  TestBstr name(u"Standard");
  // The record is filled even though the answer is S_FALSE, so the result alone does not say
  // whether anything was copied.
  EXPECT_EQ(Parameters()->get_EnumParameterInfo(name, &info), S_FALSE);
  EXPECT_EQ(Text(info.ParameterName), u"Standard");
  ASSERT_EQ(info.cbListSize, 3);
  EXPECT_EQ(info.cbDefaultListSize, 3);
  VARTYPE type = 0;
  SafeArrayGetVartype(info.list, &type);
  EXPECT_EQ(type, VT_RECORD);
  EXPECT_EQ(Text(ValueListEntries(info.list)[2].Text), u"SECAM");
  EXPECT_EQ(Parameters()->get_EnumParameterInfo(name, &info),
            S_FALSE);  // the previous copies are freed
  // The name and both arrays are separate copies, and each has to be freed by the caller.
  SysFreeString(info.ParameterName);
  SafeArrayDestroy(info.list);
  SafeArrayDestroy(info.DefaultList);
  X_INT_PARAMETER range = {};
  TestBstr bitrate(u"Bitrate");
  Parameters()->get_IntParameterInfo(bitrate, &range);
  EXPECT_EQ(range.Max, 15000);
  EXPECT_EQ(range.Quant, 100);
  EXPECT_EQ(Text(range.ParameterUnits), u"kbit/s");
  SysFreeString(range.ParameterName);
  SysFreeString(range.ParameterUnits);
  X_BOOL_PARAMETER wrongType = {};
  Parameters()->get_BoolParameterInfo(bitrate, &wrongType);  // not a boolean: nothing copied
  EXPECT_EQ(wrongType.ParameterName, nullptr);
}

TEST_F(ParameterModel, EnumerationReadsAndWritesInListOrder) {
  IxParameter* parameter = nullptr;
  std::u16string names;
  // The internal parameter appears in this walk, unlike in the flattened list.
  for (HRESULT hr = Parameters()->get_FirstParameter(&parameter); hr == S_OK;
       hr = Parameters()->get_NextParameter(&parameter))
    names += Text(parameter->get_Name()) + u";";
  EXPECT_EQ(names, u"Bitrate;Standard;Closed GOP;File Name;Internal Counter;");
  // Writing goes by position and ignores the name: the first value lands in Bitrate and the second
  // in Standard, so the types must follow the list order.
  X_INT first(nullptr, u"any name", nullptr, 9000, 0, 0, 0);
  X_ENUM second(nullptr, u"any name", nullptr, 1, 0, {});
  EXPECT_EQ(Parameters()->put_FirstParameter(&first), S_OK);
  EXPECT_EQ(Parameters()->put_NextParameter(&second), S_OK);
  EXPECT_EQ(component_->bitrate, 9000);
  EXPECT_EQ(component_->standard, 1);
}

TEST_F(ParameterModel, ClonesCopyEveryFieldOfTheirClass) {
  for (X_PARAMETER* source : {static_cast<X_PARAMETER*>(&component_->bitrate),
                              static_cast<X_PARAMETER*>(&component_->standard),
                              static_cast<X_PARAMETER*>(&component_->closedGop),
                              static_cast<X_PARAMETER*>(&component_->fileName)}) {
    X_PARAMETER* clone = nullptr;
    EXPECT_EQ(component_->CloneParameter(&clone, source), S_OK);
    ASSERT_NE(clone, nullptr);
    // Returning the source itself would satisfy the other comparisons, but the deletion below
    // would then hit a member of the component.
    EXPECT_NE(clone, source);
    EXPECT_EQ(clone->get_Type(), source->get_Type());
    EXPECT_EQ(Text(clone->get_Name()), Text(source->get_Name()));
    BSTR a = nullptr, b = nullptr;
    source->get_Text(&a);
    clone->get_Text(&b);
    EXPECT_EQ(Text(a), Text(b));
    SysFreeString(a);
    SysFreeString(b);
    EXPECT_EQ(component_->OnParameterChanged(source, clone), S_FALSE);  // same values
    DeleteParameterObject(clone);
  }
}

TEST_F(ParameterModel, FlattenedListCarriesMarkersClonesAndSubComponents) {
  Kr4ComPtr<IBaseComponent> subHolder;
  CParameterComponent* sub = MakeParameterComponent(subHolder, u"Audio Input");
  component_->AddSubComponent(subHolder.Get());
  IBaseParameterImpl::ParameterList list;
  // The list travels as a byte pointer, so the compiler cannot check its type; it must be a
  // ParameterList. The 3 is the level given to the component's marker, and a sub-component's
  // marker gets one less.
  EXPECT_EQ(Parameters()->get_ParametersList(reinterpret_cast<BYTE*>(&list), 3), S_OK);
  ASSERT_EQ(list.GetCount(), 10);  // two markers and four public parameters each
  POSITION p = list.GetHeadPosition();
  X_PARAMETER* marker = list.GetNext(p);
  EXPECT_EQ(Text(marker->get_Name()), u"encoder");
  EXPECT_EQ(marker->get_Value(), 3);
  EXPECT_EQ(marker->get_DefaultValue(), -1);
  X_PARAMETER* bitrate = list.GetNext(p);
  // The list holds clones, so this changes nothing in the component until the list is put back.
  bitrate->put_Value(99999);
  // Skips Standard, Closed GOP and File Name, which leaves the position on the sixth entry, the
  // second marker.
  for (int i = 0; i < 3; ++i) list.GetNext(p);
  EXPECT_EQ(list.GetNext(p)->get_Value(), 2);  // the sub-component's marker, one level down
  // Putting the list back also empties it. Both components have a Bitrate, and the sub-component's
  // stays at 4000 because the edited clone belongs to the first one.
  EXPECT_EQ(Parameters()->put_ParametersList(reinterpret_cast<BYTE*>(&list)), S_OK);
  EXPECT_TRUE(list.IsEmpty());
  EXPECT_EQ(component_->bitrate, 15000);  // applied and clamped
  EXPECT_EQ(sub->bitrate, 4000);

  sub->OnlyInternal();  // all internal: no marker, nothing
  Parameters()->get_ParametersList(reinterpret_cast<BYTE*>(&list), 0);
  // One marker and four public parameters of the outer component remain.
  EXPECT_EQ(list.GetCount(), 5);
  // Empties the list without applying it, for a caller that does not put it back.
  Parameters()->release_ParametersList(reinterpret_cast<BYTE*>(&list));
  EXPECT_TRUE(list.IsEmpty());
}

TEST(ParameterObjects, QueryInterfaceAnswersTheClassesOwnInterfaces) {
  X_TEXT text(nullptr, u"t", nullptr, 0, 0, {{0, u"x"}});
  X_ENUM list(nullptr, u"e", nullptr, 0, 0, {});
  X_INT number;
  void* answer = nullptr;
  EXPECT_EQ(text.QueryInterface(IID_IxParameterText, &answer), S_OK);
  EXPECT_EQ(list.QueryInterface(IID_IxParameterText, &answer), E_NOINTERFACE);
  EXPECT_EQ(list.QueryInterface(IID_IxParameterEnum, &answer), S_OK);
  EXPECT_EQ(number.QueryInterface(IID_IxParameterEnum, &answer), E_NOINTERFACE);
  EXPECT_EQ(number.QueryInterface(IID_IxParameterInt, nullptr), E_NOINTERFACE);
  // Both queries on this object were refused and added no reference, so the count is still the
  // initial 1.
  EXPECT_EQ(number.AddRef(), 1u);  // integers count, and return the count before
  EXPECT_EQ(number.AddRef(), 2u);
  EXPECT_EQ(list.AddRef(), 1u);
  BSTR name = nullptr;
  number.get_xName(&name);
  EXPECT_EQ(Text(name), u"NoneInt");
  SysFreeString(name);
  LONG min = 0;
  number.get_xMin(&min);
  // Written as a subtraction because 2147483648 does not fit a 32-bit signed integer before the
  // minus sign is applied.
  EXPECT_EQ(min, -2147483647 - 1);
  EXPECT_EQ(number.put_xName(nullptr), E_NOTIMPL);
  EXPECT_EQ(number.get_xValue(nullptr), E_FAIL);
}

}  // namespace
