// Kr4t9 as kr4reg registers it: every class it names is created by its class
// identifier and by its ProgIDs in a process of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board_variant/tests/variant_fixture.h"

namespace {

// One registered class. The braces around clsid matter, because kr4t9_check takes a name that
// starts with one as an identifier and any other as a ProgID.
struct ClassRow {
  const char* clsid;
  const char* progId;  // the versioned one; the version-independent one drops ".1"
};

const ClassRow kClasses[] = {
    {"{9BA65029-1E27-42D5-A830-896C115E82E4}", "Kr4t9.DeviceControl.1"},
    {"{336B0466-E2A9-4C34-BCB5-C3BA77496E36}", "Kr4t9.DeviceControl0.1"},
    {"{336B046D-E2A9-4C34-BCB5-C3BA77496E36}", "Kr4t9.DeviceControl7.1"},
    {"{9BA6502A-1E27-42D5-A830-896C115E82E4}", "KR4.VideoInputChip_SAA7113_for_KR4_T9.1"},
    {"{9BA65034-1E27-42D5-A830-896C115E82E4}", "KR4.VideoOutputChip_SAA7129_for_KR4_T9.1"},
    {"{9BA65035-1E27-42D5-A830-896C115E82E4}", "KalemForgeparts.AudioInputChip_AIC23_for_KR4_T9.1"},
    {"{9BA65036-1E27-42D5-A830-896C115E82E4}", "KalemForgeparts.Osd_for_KR4_T9.1"},
    {"{9BA6502C-1E27-42D5-A830-896C115E82E4}", "KalemForgeparts.VideoEncoder.1"},
    {"{9BA6502D-1E27-42D5-A830-896C115E82E4}", "KalemForgeparts.AudioEncoder.1"},
    {"{9BA6502E-1E27-42D5-A830-896C115E82E4}", "KalemForgeparts.Multiplexer.1"},
    {"{9BA65033-1E27-42D5-A830-896C115E82E4}", "KalemForgeparts.TransportMux.1"},
};

using LibraryTest = kr4t9test::VariantTest;

TEST_F(LibraryTest, EveryClassIsCreatedElsewhereByIdentifierAndProgId) {
  RegisterLibrary();
  std::string command = std::string(KR4_BIN_DIR) + "/kr4t9_check";
  std::vector<std::string> names;
  for (const ClassRow& row : kClasses) {
    const std::string versioned = row.progId;
    // Each row gives three names. Cutting two characters turns "Kr4t9.DeviceControl.1" into
    // "Kr4t9.DeviceControl", so every versioned name in the table must end in a dot and a single
    // digit.
    names.insert(names.end(), {row.clsid, versioned, versioned.substr(0, versioned.size() - 2)});
  }
  // The names go to the shell unquoted, so none may hold a space or a character that the shell
  // would interpret.
  for (const std::string& name : names) command += " " + name;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // The loop above reads to the end of the output before the pipe is closed. The status is 0 only
  // if the process exited normally and refused no name.
  EXPECT_EQ(pclose(pipe), 0) << output;
  // The closing newline is needed: "created Kr4t9.DeviceControl" is also the start of the line for
  // Kr4t9.DeviceControl0, and would be found there even if the shorter name had been refused.
  for (const std::string& name : names)
    EXPECT_NE(output.find("created " + name + "\n"), std::string::npos) << name << "\n" << output;
}

}  // namespace
