// The variant board library: its device control classes and type library.
#include <iterator>

#include "board_variant/aic23_chip.h"
#include "board_variant/class_ids.h"
#include "board_variant/device_control.h"
#include "com/server.h"

namespace {

Kr4ComClass DeviceControlClass(const CLSID* clsid, const char* progId,
                               const char* versionIndependentProgId) {
  return {clsid,
          Kr4CreateComObject<CKr4t9DeviceControl>,
          "Kr4t9DeviceControl Class",
          progId,
          versionIndependentProgId,
          "Both",
          &LIBID_Kr4t9Lib,
          true};
}

// The per-unit classes differ only in their identifiers: every one opens the first board.
const Kr4ComClass kClasses[] = {
    DeviceControlClass(&CLSID_Kr4t9DeviceControl, "Kr4t9.DeviceControl.1", "Kr4t9.DeviceControl"),
    DeviceControlClass(&CLSID_Kr4t9DeviceControl0, "Kr4t9.DeviceControl0.1",
                       "Kr4t9.DeviceControl0"),
    DeviceControlClass(&CLSID_Kr4t9DeviceControl1, "Kr4t9.DeviceControl1.1",
                       "Kr4t9.DeviceControl1"),
    DeviceControlClass(&CLSID_Kr4t9DeviceControl2, "Kr4t9.DeviceControl2.1",
                       "Kr4t9.DeviceControl2"),
    DeviceControlClass(&CLSID_Kr4t9DeviceControl3, "Kr4t9.DeviceControl3.1",
                       "Kr4t9.DeviceControl3"),
    DeviceControlClass(&CLSID_Kr4t9DeviceControl4, "Kr4t9.DeviceControl4.1",
                       "Kr4t9.DeviceControl4"),
    DeviceControlClass(&CLSID_Kr4t9DeviceControl5, "Kr4t9.DeviceControl5.1",
                       "Kr4t9.DeviceControl5"),
    DeviceControlClass(&CLSID_Kr4t9DeviceControl6, "Kr4t9.DeviceControl6.1",
                       "Kr4t9.DeviceControl6"),
    DeviceControlClass(&CLSID_Kr4t9DeviceControl7, "Kr4t9.DeviceControl7.1",
                       "Kr4t9.DeviceControl7"),
    {&CLSID_Kr4t9AudioInput, Kr4CreateComObject<CAudioInputChipAic23>,
     "AudioInputChip_AIC23_for_KR4_T9 Class", "KalemForgeparts.AudioInputChip_AIC23_for_KR4_T9.1",
     "KalemForgeparts.AudioInputChip_AIC23_for_KR4_T9", "Both", &LIBID_Kr4t9Lib, true},
};

const Kr4ComTypeLibrary kTypeLibrary = {&LIBID_Kr4t9Lib, 1, 0, "KR4-T9 1.0 Type Library"};

}  // namespace

const Kr4ComServerTable kr4ComServer = {kClasses, std::size(kClasses), nullptr, nullptr,
                                        &kTypeLibrary};
