// The variant board library: its device control classes, the chip and OSD
// sub-components, the encoding components and the type library.
#include <iterator>

#include "board_control/audio_encoding/board_audio_encoder.h"
#include "board_control/multiplexing/multiplexer.h"
#include "board_control/transport_mux/transport_mux.h"
#include "board_variant/aic23_chip.h"
#include "board_variant/class_ids.h"
#include "board_variant/kr4t9_device_control.h"
#include "board_variant/kr4t9_video_encoder.h"
#include "board_variant/osd_component.h"
#include "board_variant/video_chips.h"
#include "com/server.h"

namespace {

// Makes one row of the class table. The template argument picks the creation function, so the C++
// type is settled at compile time, while the identifiers arrive as pointers; each row passes the
// address of a global CLSID and string literals, which outlive the table. The two ProgIDs have the
// same type, so exchanging them would still compile: the versioned one comes first.
template <class Component>
Kr4ComClass ComponentClass(const CLSID* clsid, const char* description, const char* progId,
                           const char* versionIndependentProgId) {
  // The values fill the structure by position and must follow its member order. "Both" is COM's
  // threading model for objects that may be created in a single-threaded or a multithreaded
  // apartment, so a component registered here has to cope with calls from several threads.
  return {clsid,
          Kr4CreateComObject<Component>,
          description,
          progId,
          versionIndependentProgId,
          "Both",
          &LIBID_Kr4t9Lib,
          true};
}

// Nine rows come from here, the plain name and the numbers 0 to 7. In "Kr4t9.DeviceControl3.1" the
// 3 belongs to the class name and the final 1 is the version; the version-independent form drops
// just that last part.
Kr4ComClass DeviceControlClass(const CLSID* clsid, const char* progId,
                               const char* versionIndependentProgId) {
  // The description is the same for all nine, so only the CLSID and the ProgIDs tell their
  // registrations apart.
  return ComponentClass<CKr4t9DeviceControl>(clsid, "Kr4t9DeviceControl Class", progId,
                                             versionIndependentProgId);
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
    ComponentClass<CAudioInputChipAic23>(&CLSID_Kr4t9AudioInput,
                                         "AudioInputChip_AIC23_for_KR4_T9 Class",
                                         "KalemForgeparts.AudioInputChip_AIC23_for_KR4_T9.1",
                                         "KalemForgeparts.AudioInputChip_AIC23_for_KR4_T9"),
    ComponentClass<CVideoInputChipSaa7113Kr4t9>(
        &CLSID_Kr4t9VideoInput, "VideoInputChip_SAA7113_for_KR4_T9 Class",
        "KR4.VideoInputChip_SAA7113_for_KR4_T9.1", "KR4.VideoInputChip_SAA7113_for_KR4_T9"),
    ComponentClass<CVideoOutputChipSaa7129Kr4t9>(
        &CLSID_Kr4t9VideoOutput, "VideoOutputChip_SAA7129_for_KR4_T9 Class",
        "KR4.VideoOutputChip_SAA7129_for_KR4_T9.1", "KR4.VideoOutputChip_SAA7129_for_KR4_T9"),
    ComponentClass<COsdKr4t9>(&CLSID_Kr4t9Osd, "Osd_for_KR4_T9 Class",
                              "KalemForgeparts.Osd_for_KR4_T9.1", "KalemForgeparts.Osd_for_KR4_T9"),
    ComponentClass<CKr4t9VideoEncoder>(&CLSID_Kr4t9VideoEncoder, "VideoEncoder Class",
                                       "KalemForgeparts.VideoEncoder.1",
                                       "KalemForgeparts.VideoEncoder"),
    // Board control's components as they are, under the variant's identifiers.
    ComponentClass<CAudioEncoder>(&CLSID_Kr4t9AudioEncoder, "AudioEncoder Class",
                                  "KalemForgeparts.AudioEncoder.1", "KalemForgeparts.AudioEncoder"),
    ComponentClass<CMultiplexer>(&CLSID_Kr4t9Multiplexer, "Multiplexer Class",
                                 "KalemForgeparts.Multiplexer.1", "KalemForgeparts.Multiplexer"),
    ComponentClass<CTransportMux>(&CLSID_Kr4t9TransportMux, "TransportMux Class",
                                  "KalemForgeparts.TransportMux.1", "KalemForgeparts.TransportMux"),
};

// The numbers 1 and 0 are the version that the title spells out as 1.0, so change them together.
// The LIBID is the one ComponentClass puts into each row, which ties the classes to this library.
const Kr4ComTypeLibrary kTypeLibrary = {&LIBID_Kr4t9Lib, 1, 0, "KR4-T9 1.0 Type Library"};

}  // namespace

// std::size keeps the count in step when a row is added. The rows are built by function calls,
// possibly only at load time, so static initialisers in other sources must not rely on finding
// them filled.
const Kr4ComServerTable kr4ComServer = {kClasses, std::size(kClasses), nullptr, nullptr,
                                        &kTypeLibrary};
