// The board control library: its class table and the load-time probe that
// opens and closes the board once.
#include <iterator>

#include "board_control/audio_encoding/board_audio_encoder.h"
#include "board_control/chips/audio_input_chip.h"
#include "board_control/chips/video_input_chip.h"
#include "board_control/chips/video_output_chip.h"
#include "board_control/device_control.h"
#include "board_control/multiplexing/multiplexer.h"
#include "board_control/transport_mux/transport_mux.h"
#include "board_control/video_encoding/board_video_encoder.h"
#include "com/activation.h"
#include "com/server.h"
#include "framework/class_ids.h"

namespace {

// A device control bound to one board unit.
template <LONG Unit>
class CKR4DeviceControlUnit : public CKR4DeviceControl {
 public:
  // The unit is a template argument because the class table creates objects through a function
  // chosen by type alone, which leaves no place to pass a unit number at run time.
  CKR4DeviceControlUnit() : CKR4DeviceControl(Unit) {}
};

// Builds the table row for one unit's device control. The names and ProgIDs are the same for each
// unit, so only the CLSID tells the rows apart. The row keeps the pointer it is given, so the
// CLSID must outlive the table.
template <LONG Unit>
Kr4ComClass DeviceControlClass(const CLSID* clsid) {
  return {clsid,
          Kr4CreateComObject<CKR4DeviceControlUnit<Unit>>,
          "DeviceControl Class",
          "KR4.DeviceControl.1",
          "KR4.DeviceControl",
          "Both",
          &LIBID_KR4Lib,
          true};
}

// Builds the row for a component that is not tied to a unit. The strings are kept as pointers, not
// copied, so pass literals or other storage that lasts as long as the table.
template <class Component>
Kr4ComClass ComponentClass(const CLSID* clsid, const char* description, const char* progId,
                           const char* versionIndependentProgId) {
  // "Both" is the COM threading model that lets an object live in a single-threaded or a
  // multithreaded apartment, so a class listed here must cope with calls from several threads.
  return {clsid,
          Kr4CreateComObject<Component>,
          description,
          progId,
          versionIndependentProgId,
          "Both",
          &LIBID_KR4Lib,
          true};
}

// Unit 0 is listed twice, under the unnumbered CLSID and under its numbered one, so a client may
// ask for either; units 1 to 7 have one row each. A new class needs only a new row, as the count
// is taken from the array.
const Kr4ComClass kClasses[] = {
    DeviceControlClass<0>(&CLSID_KR4DeviceControl),
    DeviceControlClass<0>(&CLSID_KR4DeviceControl0),
    DeviceControlClass<1>(&CLSID_KR4DeviceControl1),
    DeviceControlClass<2>(&CLSID_KR4DeviceControl2),
    DeviceControlClass<3>(&CLSID_KR4DeviceControl3),
    DeviceControlClass<4>(&CLSID_KR4DeviceControl4),
    DeviceControlClass<5>(&CLSID_KR4DeviceControl5),
    DeviceControlClass<6>(&CLSID_KR4DeviceControl6),
    DeviceControlClass<7>(&CLSID_KR4DeviceControl7),
    ComponentClass<CAudioInputChip>(&CLSID_AudioInputChip, "AudioInputChip Class",
                                    "KalemForgeparts.AudioInputChip.1",
                                    "KalemForgeparts.AudioInputChip"),
    ComponentClass<CVideoInputChip_SAA7113>(
        &CLSID_VideoInputChip_SAA7113, "VideoInputChip_SAA7113 Class",
        "KR4.VideoInputChip_SAA7113.1", "KR4.VideoInputChip_SAA7113"),
    ComponentClass<CVideoInputChip_SAA7111>(
        &CLSID_VideoInputChip_SAA7111, "VideoInputChip_SAA7111 Class",
        "KR4.VideoInputChip_SAA7111.1", "KR4.VideoInputChip_SAA7111"),
    ComponentClass<CVideoOutputChip_SAA7129H>(
        &CLSID_VideoOutputChip_SAA7129H, "VideoOutputChip_SAA7129H Class",
        "KR4.VideoOutputChip_SAA7129H.1", "KR4.VideoOutputChip_SAA7129H"),
    ComponentClass<CVideoEncoder>(&CLSID_VideoEncoder, "VideoEncoder Class", "KR4.VideoEncoder.1",
                                  "KR4.VideoEncoder"),
    ComponentClass<CAudioEncoder>(&CLSID_AudioEncoder, "AudioEncoder Class", "KR4.AudioEncoder.1",
                                  "KR4.AudioEncoder"),
    ComponentClass<CMultiplexer>(&CLSID_Multiplexer, "Multiplexer Class", "KR4.Multiplexer.1",
                                 "KR4.Multiplexer"),
    ComponentClass<CTransportMux>(&CLSID_TransportMux, "TransportMux Class", "KR4.TransportMux.1",
                                  "KR4.TransportMux"),
};

// {3F62ADA5-...} names the library's application as well as its type library.
const GUID kAppId = LIBID_KR4Lib;

}  // namespace

// Holds pointers to the class array and the application id, both of which have static storage and
// so stay valid while the library is loaded.
const Kr4ComServerTable kr4ComServer = {kClasses, std::size(kClasses), &kAppId, "KR4"};

// Each load opens and closes the board once; the results are not looked at.
extern "C" BOOL DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // Thread notices and the unload pass straight through; only the load itself runs the probe.
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  IBaseComponent* probe = nullptr;
  // The unnumbered CLSID maps to unit 0 in the table, so the probe reaches that unit alone. Any
  // result but S_OK skips the calls below, which need a valid pointer.
  if (CoCreateInstance(CLSID_KR4DeviceControl, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseComponent,
                       reinterpret_cast<void**>(&probe)) == S_OK) {
    probe->Initialize(nullptr);
    probe->UnInitialize(nullptr);
    // Gives back the one reference that CoCreateInstance handed out, after UnInitialize has closed
    // what Initialize opened.
    probe->Release();
  }
  // TRUE whatever the probe met: returning FALSE at process attach would make Windows refuse to
  // load the library.
  return TRUE;
}
