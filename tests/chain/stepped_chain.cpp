/*
 * Runs an example graph inside the test's own process, on a simulated board whose clock moves only
 * when the test steps it. Build reads the graph's XML, creates and initialises a component for
 * each section, joins them, and hangs a packet tap on the board's output 0. The stepping methods
 * then move the board and poll the tap's counts, which tell them that the capture thread has
 * delivered. The order is Build, Start, any stepping, Stop; the registry variable, the kernel and
 * the components last until the destructor.
 */
#include "tests/chain/stepped_chain.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "board/internal/board_factory.h"
#include "board/internal/kr4_board.h"
#include "board/internal/video_source.h"
#include "board_control/device_control.h"
#include "com/activation.h"
#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/device_interfaces.h"
#include "framework/scoped_bstr.h"
#include "host/xml_storage.h"
#include "kernel/system.h"
#include "media_files/board_layout.h"
#include "win32/debug.h"
#include "win32/strings.h"

namespace chain_test {

// A packet without data still adds its time span to the periods, but no picture: three packets of
// one period and an empty one of five make 4 packets, 3 pictures and 8 periods. The packet count
// goes up last, since StepFrame takes its rise as the sign that the packet has been dealt with.
HRESULT CPacketTap::ProcessPacket(LONG, IStreamPacket* packet) {
  LONG length = 0;
  BYTE* data = nullptr;
  LONGLONG start = 0, stop = 0;
  packet->get_ActualDataLength(&length);
  packet->get_Pointer(&data);
  packet->get_MediaTime(&start, &stop);
  if (packets_ == 0) firstCode_ = ReadCode(packet);
  bytes_ += length;
  if (data) ++pictures_;
  periods_ += stop - start;
  ++packets_;
  return S_OK;
}

// The height follows from the length at 720 pixels a line and two bytes a pixel: 829440 bytes /
// 1440 = 576 lines. Returns -1 for a packet without data or shorter than one line.
long CPacketTap::ReadCode(IStreamPacket* packet) {
  BYTE* frame = nullptr;
  LONG length = 0;
  packet->get_Pointer(&frame);
  packet->get_ActualDataLength(&length);
  constexpr int kWidth = 720;
  const int height = int(length / (2 * kWidth));
  if (!frame || height <= 0) return -1;
  std::vector<uint8_t> y(size_t(kWidth) * height), cb(y.size() / 2), cr(y.size() / 2);
  media::UnpackBoardLayout(frame, kWidth, height, media::BoardFieldsApart(height), y.data(),
                           cb.data(), cr.data());
  return long(board::readFrameCode(y.data(), kWidth));
}

namespace {

// A device control whose capture thread's life can be watched.
class CSteppedControl : public CKR4DeviceControl {
 public:
  bool CaptureRunning() const { return m_bCaptureRunning; }
};

// The condition is tested before the time, so it runs at least once, and it runs again at each
// poll: one with side effects, as in Start, repeats them. False means the time ran out.
bool WaitUntil(const std::function<bool()>& done, int ms = 120000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Needs the boards that Build starts; a board of another type makes the reference cast throw.
board::Kr4Board& Board() { return dynamic_cast<board::Kr4Board&>(*kernel::boardOf(0)); }

// A missing attribute and an empty one both give an empty string, which Connect's atol turns into
// pin 0.
std::string Attribute(IXmlEntry* entry, const char16_t* name) {
  CScopedBstr attribute(name), value;
  if (entry->get_AttributeBSTR(attribute, &value) != S_OK || !value) return {};
  return Kr4Utf16ToUtf8(static_cast<const OLECHAR*>(value));
}

// The first such child, or the next one after `after`; null at the end. The caller owns the
// reference returned, hence the Attach at each call.
IXmlEntry* Child(IXmlEntry* parent, const char16_t* element, IXmlEntry* after = nullptr) {
  CScopedBstr name(element);
  IXmlEntry* next = nullptr;
  const HRESULT hr =
      after ? after->get_NextEntry(name, &next) : parent->get_ChildEntry(name, &next);
  return hr == S_OK ? next : nullptr;
}

// The file of the component that writes one (a writer, the MPEG-4 encoder): the first value of
// its "Path" list, which the example names relative to the working folder.
void PointWriterAt(IXmlEntry* section, const std::string& output) {
  // A section without a Path property is left as it is, so Create can call this for every
  // component.
  Kr4ComPtr<IXmlEntry> property, value;
  CScopedBstr element(u"Property"), name(u"Path");
  if (section->get_ChildEntryByName(element, name, &property) != S_OK) return;
  value.Attach(Child(property.Get(), u"Value"));
  CScopedBstr text(u"Text"), path(Kr4Utf8ToUtf16(output).c_str());
  if (value) value->put_AttributeBSTR(text, path);
}

}  // namespace

// Both variables belong to the whole process and the destructor unsets them, so two chains must
// not live at once.
SteppedChain::SteppedChain(const std::string& folder, const std::string& output)
    : registry_(folder + "/registry"), output_(output) {
  // The library's own load-time probe finds no board of its own: the board is this process's.
  setenv("KR4_REGISTRY", registry_.c_str(), 1);
  setenv("KR4_BOARDS", "none", 1);
}

// Connections go first, while every component still exists, then the components and the tap, and
// the kernel under them last.
SteppedChain::~SteppedChain() {
  for (auto& [name, component] : components_) component->DisconnectAll();
  if (initialized_)
    for (auto& [name, component] : components_) component->UnInitialize(nullptr);
  components_.clear();
  tapHolder_.Release();
  kernel::stopKernel();
  unsetenv("KR4_BOARDS");
  unsetenv("KR4_REGISTRY");
}

// Each failure uses the comma operator: the message is assigned, then false is returned. The
// kr4reg process inherits KR4_REGISTRY from the constructor and so writes this chain's own
// registry.
bool SteppedChain::Build(const std::string& exampleGraph, std::string* error) {
  const std::string registration = std::string(KR4_BIN_DIR) + "/kr4reg " + KR4_LIB_DIR +
                                   "/libKR4Control.so " + KR4_LIB_DIR + "/libkr4host_objects.so " +
                                   KR4_LIB_DIR + "/libCorvanet.so " + KR4_LIB_DIR +
                                   "/libQuintaloom.so > /dev/null";
  if (std::system(registration.c_str()) != 0) return *error = "kr4reg failed", false;
  board::BoardSettings settings;
  settings.clock = board::ClockMode::Manual;
  if (!board::startBoards({settings})) return *error = "no simulated board", false;
  CXmlStorage* store = CXmlStorage::Create();
  graph_.Attach(store);
  CScopedBstr path(Kr4Utf8ToUtf16(exampleGraph).c_str());
  if (FAILED(graph_->Load(path))) return *error = store->ErrorText(), false;
  Kr4ComPtr<IXmlEntry> root, section;
  CScopedBstr rootName(u"Graph");
  if (graph_->get_ChildEntry(rootName, &root) != S_OK) return *error = "no Graph", false;
  // Child is evaluated before Attach lets the old entry go, so the search can still start from it.
  for (section.Attach(Child(root.Get(), u"Component")); section;
       section.Attach(Child(root.Get(), u"Component", section.Get())))
    if (!Create(Attribute(section.Get(), u"Name"), section.Get(), error)) return false;
  // Set before connecting, so that components are uninitialised even when a connection fails.
  initialized_ = true;
  return Connect(error);
}

// The component named "board" is made as a CSteppedControl whatever its ProgID says; Stop's cast
// relies on that.
bool SteppedChain::Create(const std::string& name, IXmlEntry* section, std::string* error) {
  Kr4ComPtr<IBaseComponent> component;
  if (name == "board") {
    Kr4CreateComObject<CSteppedControl>(nullptr, IID_IBaseComponent,
                                        reinterpret_cast<void**>(&component));
  } else {
    CLSID clsid;
    const std::string progId = Attribute(section, u"ProgID");
    if (FAILED(CLSIDFromProgID(Kr4Utf8ToUtf16(progId).c_str(), &clsid)) ||
        FAILED(component.CoCreateInstance(clsid)))
      return *error = "cannot create " + progId, false;
  }
  // Must come before Initialize, which is handed this section with its path.
  PointWriterAt(section, output_);
  if (FAILED(component->Initialize(section))) return *error = name + " does not initialise", false;
  components_[name] = component;
  return true;
}

bool SteppedChain::Connect(std::string* error) {
  Kr4ComPtr<IXmlEntry> root, connection;
  CScopedBstr rootName(u"Graph");
  graph_->get_ChildEntry(rootName, &root);
  for (connection.Attach(Child(root.Get(), u"Connection")); connection;
       connection.Attach(Child(root.Get(), u"Connection", connection.Get()))) {
    const std::string from = Attribute(connection.Get(), u"From"),
                      to = Attribute(connection.Get(), u"To");
    const LONG output = std::atol(Attribute(connection.Get(), u"Output").c_str());
    const LONG input = std::atol(Attribute(connection.Get(), u"Input").c_str());
    // The names are looked up with count first, because operator[] would add a null component for
    // an unknown one.
    if (!components_.count(from) || !components_.count(to) ||
        FAILED(components_[from]->Connect(output, components_[to].Get(), input)))
      return *error = "cannot connect " + from + " to " + to, false;
  }
  Kr4CreateComObject<CPacketTap>(nullptr, IID_IBaseComponent,
                                 reinterpret_cast<void**>(&tapHolder_));
  // A borrowed pointer, valid as long as tapHolder_ keeps the tap.
  tap_ = static_cast<CPacketTap*>(tapHolder_.Get());
  if (FAILED(components_["board"]->Connect(0, tapHolder_.Get(), 0)))
    return *error = "cannot tap the board", false;
  return true;
}

// The count is read before the step; read after it, a quick packet could already be in it and the
// wait would run out.
bool SteppedChain::StepFrame(int waitMs) {
  const long before = tap_->Packets();
  Board().stepFrames(1);
  return WaitUntil([&] { return tap_->Packets() > before; }, waitMs);
}

bool SteppedChain::Start(std::string* error) {
  if (FAILED(components_["board"]->Start(0, nullptr)))
    return *error = "the chain does not start", false;
  // The driver hands out frames once it has re-armed on the first one.
  if (!WaitUntil([] {
        // Each poll steps another frame, so the number of frames stepped before capture begins
        // varies from run to run; FirstFrameCode tells which one came first.
        Board().stepFrames(1);
        return Board().framesWritten() > 0;
      }))
    return *error = "the board writes no frame", false;
  return true;
}

bool SteppedChain::StartAndStep(int frames, std::string* error) {
  return Start(error) && StepUntil(frames, error);
}

// `packets` is a total since the tap was connected, not a number of further steps: with 10
// delivered, 25 steps on until 15 more have come, and 10 does nothing.
bool SteppedChain::StepUntil(long packets, std::string* error) {
  while (tap_->Packets() < packets)
    if (!StepFrame(20000))
      return *error = "frame " + std::to_string(tap_->Packets()) + " never reached the chain",
             false;
  return true;
}

// Steps one frame at a time and ends at the first drop reported. False means either that no drop
// was seen in `frames` steps or that a packet never came.
bool SteppedChain::StepUntilMultiplexerDrops(int frames) {
  constexpr const char* kDrops = "Video buffer is full, a video packet is dropped";
  Kr4DebugCapture debug;
  for (int i = 0; i < frames; ++i) {
    const long before = tap_->Packets();
    Board().stepFrames(1);
    if (!WaitUntil([&] { return tap_->Packets() > before; })) return false;
    if (debug.Text().find(kDrops) != std::string::npos) return true;
  }
  return false;
}

// Returns without waiting for the chain; AwaitPeriods can do that, as it counts time spans rather
// than packets.
void SteppedChain::StepWithoutPictures(int periods) { Board().stepFrames(periods, false); }

bool SteppedChain::AwaitPeriods(long long periods) const {
  return WaitUntil([&] { return tap_->Periods() >= periods; });
}

// Stop's return alone is not taken as the end: the capture thread's own flag has to fall first.
bool SteppedChain::Stop(std::string* error) {
  components_["board"]->Stop(0, nullptr);
  auto* control = static_cast<CSteppedControl*>(components_["board"].Get());
  if (!WaitUntil([&] { return !control->CaptureRunning(); }))
    return *error = "the capture thread did not end", false;
  return true;
}

bool SteppedChain::Run(int frames, std::string* error) {
  return StartAndStep(frames, error) && Stop(error);
}

long SteppedChain::FramesDelivered() const { return tap_ ? tap_->Packets() : 0; }
long SteppedChain::FirstFrameCode() const { return tap_ ? tap_->FirstFrameCode() : -1; }

// -1 when there is no board component or it offers no IAuxTime.
LONGLONG SteppedChain::BoardPeriods() const {
  Kr4ComPtr<IAuxTime> frames;
  LONGLONG periods = -1;
  auto found = components_.find("board");
  if (found != components_.end() &&
      SUCCEEDED(found->second->QueryInterface(IID_IAuxTime, reinterpret_cast<void**>(&frames))))
    frames->get_FrameNumber(&periods);
  return periods;
}

// Borrowed, with no reference added: the pointer must not outlive the chain. Null for an unknown
// name.
IBaseComponent* SteppedChain::Component(const std::string& name) const {
  auto found = components_.find(name);
  return found == components_.end() ? nullptr : found->second.Get();
}

}  // namespace chain_test
