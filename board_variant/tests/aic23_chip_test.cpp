// The variant board's audio input chip against the board's AIC23 model.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <vector>

#include "board_variant/aic23_chip.h"
#include "board_variant/tests/variant_fixture.h"
#include "com/object.h"
#include "framework/x_bool.h"

namespace {

using Write = std::array<int, 2>;  // sub-address, data

class Aic23ChipTest : public kr4t9test::VariantTest {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it.
  void Open() {
    RegisterLibrary();
    StartBoard();
    ASSERT_EQ(control_->Initialize(nullptr), S_OK);
  }
  IAudioInput* Audio() {
    IAudioInput* audio = nullptr;
    static_cast<IBaseComponent*>(control_)->QueryInterface(IID_IAudioInput,
                                                           reinterpret_cast<void**>(&audio));
    // The caller gets a borrowed pointer: it must not release it or use it after the control is
    // gone. It is null if the query fails.
    if (audio) audio->Release();  // the control holds it
    return audio;
  }
  // The codec's writes in the bus log: start, address 0x34, sub-address, data.
  std::vector<Write> CodecWrites() {
    std::vector<Write> writes;
    std::vector<int> bytes;
    for (const board::I2cEvent& event : Board().i2cLog()) {
      // Drops the bytes of a transfer that never reached its stop, so they cannot run into the
      // next one.
      if (event.kind == board::I2cEvent::Start) bytes.clear();
      if (event.kind == board::I2cEvent::Write) bytes.push_back(event.value);
      // Transfers to other addresses or of another length are skipped. The bytes 0x34, 8, 0x12
      // become {8, 0x12}.
      if (event.kind == board::I2cEvent::Stop && bytes.size() == 3 && bytes[0] == 0x34)
        writes.push_back({bytes[1], bytes[2]});
    }
    return writes;
  }
};

// The comparison covers order and repeats as well as values, so an added, missing or moved write
// during opening fails it.
TEST_F(Aic23ChipTest, StartsWithTheCodecSequenceThenItsSetters) {
  Open();
  const std::vector<Write> expected = {{30, 0}, {1, 23},  {5, 249}, {8, 2},  {10, 0},
                                       {12, 2}, {14, 70}, {16, 0},  {18, 1}, {8, 0x12},
                                       {12, 2}, {0, 23},  {2, 23},  {0, 23}, {2, 23}};
  EXPECT_EQ(CodecWrites(), expected);
  // The left volume the chip pushed to the control. Its codec value is the volume divided by 8:
  // 184 / 8 = 23, as in the last writes above.
  EXPECT_EQ(control_->m_Settings.audio[3], 184);
}

// One setter call with the codec writes it must cause and the values the getters must give
// afterwards. The call is a plain function pointer, so its lambdas cannot capture anything.
struct SetterCase {
  const char* name;
  HRESULT (*call)(IAudioInput*);
  std::vector<Write> writes;
  LONG left, right, input;
};

// Lets a failure message show the case's name rather than its raw bytes.
std::ostream& operator<<(std::ostream& out, const SetterCase& c) { return out << c.name; }

class Aic23SetterTest : public Aic23ChipTest, public ::testing::WithParamInterface<SetterCase> {};

TEST_P(Aic23SetterTest, WritesTheCodecAndTheMirrorFollows) {
  Open();
  // Removes the writes made while opening, leaving only those of the setter under test.
  Board().clearI2cLog();
  ASSERT_EQ(GetParam().call(Audio()), S_OK);
  EXPECT_EQ(CodecWrites(), GetParam().writes);
  LONG value = 0;
  Audio()->get_VolumeLeft(&value);
  EXPECT_EQ(value, GetParam().left);
  Audio()->get_VolumeRight(&value);
  EXPECT_EQ(value, GetParam().right);
  Audio()->get_Input(&value);
  EXPECT_EQ(value, GetParam().input);
  // The getters above ask the chip; this asks the control's mirror, which follows only if the chip
  // has pushed its settings to its owner.
  EXPECT_EQ(control_->m_Settings.audio[0], GetParam().input);
}

// The volume cases rest on the division by 8, rounded down: 120 gives 15 and 255 gives 31. The
// name of each case becomes part of the test's name, so it must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Setters, Aic23SetterTest,
    ::testing::Values(SetterCase{"Mic",
                                 [](IAudioInput* a) { return a->put_Input(257); },
                                 {{8, 0x14}, {12, 1}},
                                 184,
                                 184,
                                 257},
                      SetterCase{"LineIn",
                                 [](IAudioInput* a) { return a->put_Input(256); },
                                 {{8, 0x12}, {12, 2}},
                                 184,
                                 184,
                                 256},
                      SetterCase{"MicBoostOnLineInKeepsTheLineValues",
                                 [](IAudioInput* a) {
                                   // Mic Boost is set as a named parameter, not by a method of
                                   // IAudioInput. Line in stays selected, so the expected writes
                                   // equal those of the LineIn case.
                                   IBaseParameter* parameters = nullptr;
                                   a->QueryInterface(IID_IBaseParameter,
                                                     reinterpret_cast<void**>(&parameters));
                                   X_BOOL boost(nullptr, u"Mic Boost", 1, 0);
                                   const HRESULT hr = parameters->put_Parameter(&boost);
                                   // Gives back the reference taken by the query, after the last
                                   // use of the interface.
                                   parameters->Release();
                                   return hr;
                                 },
                                 {{8, 0x12}, {12, 2}},
                                 184,
                                 184,
                                 256},
                      SetterCase{"Volume",
                                 [](IAudioInput* a) { return a->put_Volume(120, 255); },
                                 {{0, 15}, {2, 31}},
                                 120,
                                 255,
                                 256},
                      SetterCase{"LockedLeftCopiesToRight",
                                 [](IAudioInput* a) {
                                   // Even with the tracks locked, this call sets the channels
                                   // apart, giving 15 and 23, so the next call has a difference to
                                   // remove. The 0 asked for there ends as 120, the lowest volume
                                   // seen here, and is copied to the right: 15 and 15.
                                   a->put_Volume(120, 184);
                                   return a->put_VolumeLeft(0);
                                 },
                                 {{0, 15}, {2, 23}, {0, 15}, {2, 15}},
                                 120,
                                 120,
                                 256},
                      SetterCase{"UnlockedRightStaysItsOwn",
                                 [](IAudioInput* a) {
                                   // The tracks are locked after opening, as the case before
                                   // relies on, so the lock has to be taken off first.
                                   a->put_LockTracks(0);
                                   a->put_Volume(120, 184);
                                   return a->put_VolumeRight(0);
                                 },
                                 {{0, 15}, {2, 23}, {0, 15}, {2, 23}},
                                 120,
                                 184,
                                 256}),
    [](const auto& info) { return std::string(info.param.name); });

// A chip with no control and no board behind it: its setters must still succeed and keep the
// value, with no codec to write to and no owner to notify.
TEST(Aic23ChipAlone, StoresTheInputWithoutABus) {
  auto* chip = new Kr4ComObject<CAudioInputChipAic23>();
  // Takes the reference that the Release at the end gives back.
  chip->AddRef();
  EXPECT_EQ(chip->put_Input(257), S_OK);
  EXPECT_EQ(chip->put_VolumeLeft(0), S_OK);
  LONG input = 0;
  chip->get_Input(&input);
  EXPECT_EQ(input, 257);
  chip->Release();
}

}  // namespace
