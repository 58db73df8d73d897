// The stream-component library: its class table, in registration order. The
// sinks of one product family register under that family's ProgIDs; the RGB
// family reuses the names of the variant board's family, so those ProgIDs end
// up naming the RGB family's classes. The OSD control's own coclass has no class
// object: it is described, never registered or created.
#include <iterator>

#include "com/activation.h"
#include "com/server.h"
#include "framework/class_ids.h"
#include "gui/resources.h"
#include "stream_components/class_ids.h"
#include "stream_components/image_encoder.h"
#include "stream_components/incremental_file_writer.h"
#include "stream_components/mindless_file_writer.h"
#include "stream_components/osd_applicator.h"
#include "stream_components/osd_control.h"
#include "stream_components/overlay_monitor.h"
#include "stream_components/status_monitor.h"
#include "stream_components/video_render.h"

namespace {

// COM's ThreadingModel values. With "Both" an object is created directly in its creator's
// apartment, single- or multithreaded. With "Apartment" it lives in a single-threaded apartment
// and callers from other apartments go through a proxy, so changing a row's value changes which
// threads may enter the component directly.
constexpr char kBoth[] = "Both";
constexpr char kApartment[] = "Apartment";
// These descriptions are shared by the four families that list the same component; classes with a
// single row write theirs in place.
constexpr char kIncremental[] = "IncrementalFileWriter Class";
constexpr char kMindless[] = "MindlessFileWriter Class";
constexpr char kImage[] = "ImageEncoder Class";
constexpr char kRender[] = "VideoRender Class";

// Builds one row of the class table. Component appears in no parameter, so it cannot be deduced
// and each row has to name it. Nothing ties it to the CLSID beside it: a row pairing the wrong two
// still compiles and would create the wrong class.
template <class Component>
Kr4ComClass Entry(const CLSID* clsid, const char* description, const char* progId,
                  const char* versionIndependentProgId, const char* threadingModel,
                  const GUID* typeLib) {
  // The values follow the member order of Kr4ComClass. The closing true is the same for each row
  // and so is no parameter.
  return {clsid,
          Kr4CreateComObject<Component>,
          description,
          progId,
          versionIndependentProgId,
          threadingModel,
          typeLib,
          true};
}

// Row order matters here. The KR4T9 rows and the KRRGB rows carry the same ProgIDs, so the KRRGB
// rows have to stay behind the others to end up with the names; the CLSIDs still tell the classes
// apart. Rows for the same component share one creation function, so a change to CVideoRender
// reaches four CLSIDs. Threading is set per row, not per component: the KRRGB rows and the KR4T9
// incremental writer are "Apartment", the others "Both". The type library varies too: the KRRGB
// rows and the status monitor name their own.
const Kr4ComClass kClasses[] = {
    Entry<COsdApplicator>(&CLSID_OsdApplicator, "OsdApplicator Class",
                          "OsdApplicatorProject.OsdApplicator.1",
                          "OsdApplicatorProject.OsdApplicator", kBoth, &LIBID_CorvanetLib),
    Entry<CKrOsdControl>(&CLSID_KrOsdControl, "KrOsdControl Class",
                         "KrOsdControlProject.KrOsdControl.1", "KrOsdControlProject.KrOsdControl",
                         kBoth, &LIBID_CorvanetLib),
    Entry<CVideoRender>(&CLSID_VideoRenderCorvanet, kRender, "Duomarq.VideoRender.1",
                        "Duomarq.VideoRender", kBoth, &LIBID_CorvanetLib),
    Entry<CIncrementalFileWriter>(&CLSID_IncrementalFileWriterCorvanet, kIncremental,
                                  "Duomarq.IncrementalFileWriter.1",
                                  "Duomarq.IncrementalFileWriter", kBoth, &LIBID_CorvanetLib),
    Entry<CMindlessFileWriter>(&CLSID_MindlessFileWriterCorvanet, kMindless,
                               "Duomarq.MindlessFileWriter.1", "Duomarq.MindlessFileWriter", kBoth,
                               &LIBID_CorvanetLib),
    Entry<CImageEncoder>(&CLSID_ImageEncoderCorvanet, kImage, "Duomarq.ImageEncoder.1",
                         "Duomarq.ImageEncoder", kBoth, &LIBID_CorvanetLib),
    Entry<CVideoRender>(&CLSID_VideoRender, kRender, "KR4.VideoRender.1", "KR4.VideoRender", kBoth,
                        &LIBID_CorvanetLib),
    Entry<CIncrementalFileWriter>(&CLSID_IncrementalFileWriter, kIncremental,
                                  "KR4.IncrementalFileWriter.1", "KR4.IncrementalFileWriter", kBoth,
                                  &LIBID_CorvanetLib),
    Entry<CMindlessFileWriter>(&CLSID_MindlessFileWriter, kMindless, "KR4.MindlessFileWriter.1",
                               "KR4.MindlessFileWriter", kBoth, &LIBID_CorvanetLib),
    Entry<CImageEncoder>(&CLSID_ImageEncoder, kImage, "KR4.ImageEncoder.1", "KR4.ImageEncoder",
                         kBoth, &LIBID_CorvanetLib),
    Entry<CVideoRender>(&CLSID_VideoRenderKR4T9, kRender, "KalemForgeparts.VideoRender.1",
                        "KalemForgeparts.VideoRender", kBoth, &LIBID_CorvanetLib),
    Entry<CIncrementalFileWriter>(
        &CLSID_IncrementalFileWriterKR4T9, kIncremental, "KalemForgeparts.IncrementalFileWriter.1",
        "KalemForgeparts.IncrementalFileWriter", kApartment, &LIBID_CorvanetLib),
    Entry<CMindlessFileWriter>(&CLSID_MindlessFileWriterKR4T9, kMindless,
                               "KalemForgeparts.MindlessFileWriter.1",
                               "KalemForgeparts.MindlessFileWriter", kBoth, &LIBID_CorvanetLib),
    Entry<CImageEncoder>(&CLSID_ImageEncoderKR4T9, kImage, "KalemForgeparts.ImageEncoder.1",
                         "KalemForgeparts.ImageEncoder", kBoth, &LIBID_CorvanetLib),
    Entry<CVideoRender>(&CLSID_VideoRenderKRRGB, kRender, "KalemForgeparts.VideoRender.1",
                        "KalemForgeparts.VideoRender", kApartment, &LIBID_KRRGBLib),
    Entry<CIncrementalFileWriter>(
        &CLSID_IncrementalFileWriterKRRGB, kIncremental, "KalemForgeparts.IncrementalFileWriter.1",
        "KalemForgeparts.IncrementalFileWriter", kApartment, &LIBID_KRRGBLib),
    Entry<CMindlessFileWriter>(&CLSID_MindlessFileWriterKRRGB, kMindless,
                               "KalemForgeparts.MindlessFileWriter.1",
                               "KalemForgeparts.MindlessFileWriter", kApartment, &LIBID_KRRGBLib),
    Entry<CImageEncoder>(&CLSID_ImageEncoderKRRGB, kImage, "KalemForgeparts.ImageEncoder.1",
                         "KalemForgeparts.ImageEncoder", kApartment, &LIBID_KRRGBLib),
    Entry<COverlayMonitor>(&CLSID_OverlayMonitor, "OverlayMonitor Class",
                           "OverlayMonitorProject.OverlayMonitor.1",
                           "OverlayMonitorProject.OverlayMonitor", kBoth, &LIBID_CorvanetLib),
    Entry<CStatusMonitor>(&CLSID_StatusMonitor, "StatusMonitor Class",
                          "StatusMonitorProject.StatusMonitor.1",
                          "StatusMonitorProject.StatusMonitor", kBoth, &LIBID_StatusMonitorLib),
};

// The major and minor version, 1 and 0, appear again in the title text, so a new version has to be
// changed in both places.
const Kr4ComTypeLibrary kTypeLibrary = {&LIBID_CorvanetLib, 1, 0, "Corvanet 1.0 Type Library"};
const Kr4StringResource kProjectName(100, "Corvanet Component");

}  // namespace

// The row count comes from the array itself, so a new class needs only its row in kClasses. The
// table points at objects with static storage, which remain valid for as long as the module is
// loaded.
const Kr4ComServerTable kr4ComServer = {kClasses, std::size(kClasses), nullptr, nullptr,
                                        &kTypeLibrary};
