// The layer with a board of its own making: a probe driver reaches a fake
// board only through the physical device, as every driver does, so nothing
// here depends on a board model.
#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "kernel/common_buffer.h"
#include "kernel/interrupt.h"
#include "kernel/registers.h"
#include "kernel/system.h"

namespace {

// Runs the layer from start to stop against a fake board that keeps its registers in a map. The
// probe driver creates one device per board and records what its naming calls returned; on start
// the device writes what it finds into registers, where the tests read it back. The driver and the
// board source register themselves through static objects, so they are in place before the first
// test. The layer is shared by the whole process and refuses a second start, so each test has to
// end with stopKernel.
constexpr uint32_t kFirstBus = 0x20000000;
// Registers the probe writes what it saw into.
constexpr uint32_t kWritten = 0x4, kRevision = 0x8, kInterrupts = 0xC;

// {6D1D3F7A-0C55-4F60-9B71-3E2A5C0F1D11}
DEFINE_GUID(kProbeInterface, 0x6D1D3F7A, 0x0C55, 0x4F60, 0x9B, 0x71, 0x3E, 0x2A, 0x5C, 0x0F, 0x1D,
            0x11);

class FakeBoard : public kernel::PciBoard {
 public:
  explicit FakeBoard(uint8_t revision, bool interfacesDisabled = false)
      : revision_(revision), interfacesDisabled_(interfacesDisabled) {}
  // The layer destroys its boards in stopKernel, after the stop requests, so a sink still set here
  // means the driver did not disconnect.
  ~FakeBoard() override { EXPECT_EQ(sink_, nullptr) << "the interrupt outlived the board's stop"; }

  // A register not yet written reads as 0, because the map creates it on access; the interrupt
  // counter relies on this.
  uint32_t read(uint32_t offset) override { return registers[offset]; }
  void write(uint32_t offset, uint32_t value) override { registers[offset] = value; }
  void recordFault(const char*, uint32_t) override { ++faults; }
  std::array<uint8_t, 64> pciConfig() const override {
    std::array<uint8_t, 64> config{};
    // Offset 8 of PCI configuration space is the revision ID. The other bytes stay zero, so both
    // boards of a test have the same device ID and only the slot tells their paths apart.
    config[8] = revision_;
    return config;
  }
  void connectInterrupt(kernel::InterruptSink* sink) override {
    std::lock_guard<std::mutex> guard(sinkLock_);
    sink_ = sink;
  }
  bool manualClock() const override { return true; }
  int dpcDelayMs() const override { return 0; }
  int consumerDelayMs() const override { return 0; }
  kernel::DmaSpace& dma() override { return dma_; }
  bool interfacesDisabled() const override { return interfacesDisabled_; }

  void raise() {
    // Held during the call into the sink, so once connectInterrupt(nullptr) has returned, no
    // interrupt is still running. The routine must not connect or disconnect from inside, as the
    // mutex is not recursive.
    std::lock_guard<std::mutex> guard(sinkLock_);
    if (sink_) sink_->interrupt();
  }

  std::map<uint32_t, uint32_t> registers;
  int faults = 0;

 private:
  uint8_t revision_;
  bool interfacesDisabled_;
  kernel::DmaSpace dma_{kFirstBus};
  std::mutex sinkLock_;
  kernel::InterruptSink* sink_ = nullptr;
};

// On start: reads the revision, writes through a register window, takes a
// DMA buffer and counts interrupts in a register; on stop lets all go.
class Probe : public kernel::DeviceHandler {
 public:
  explicit Probe(kernel::PhysicalDevice& pdo) : pdo_(pdo) {}

  void dispatch(kernel::Request& request) override {
    using kernel::MajorFunction;
    if (request.major == MajorFunction::Create || request.major == MajorFunction::Cleanup ||
        request.major == MajorFunction::Close) {
      return request.complete(STATUS_SUCCESS);
    }
    if (request.major != MajorFunction::Pnp) return request.complete(STATUS_INVALID_DEVICE_REQUEST);
    if (request.minor == kernel::PnpMinor::StartDevice)
      return request.complete(start(*request.resources));
    if (request.minor == kernel::PnpMinor::StopDevice) stop();
    request.complete(STATUS_SUCCESS);
  }

 private:
  NTSTATUS start(const kernel::HardwareResources& resources) {
    uint8_t config[64];
    NTSTATUS status = pdo_.readConfig(config, 0, sizeof config);
    if (!NT_SUCCESS(status)) return status;
    length_ = resources.bar0Length;
    // The window comes first and the interrupt last, because the interrupt routine counts through
    // the window. A failure on the way releases nothing here: the layer sends StopDevice even to a
    // device that failed to start, and stop cleans up.
    window_ =
        static_cast<volatile ULONG*>(kernel::mapRegisterWindow(pdo_.board(), 0, length_, false));
    if (!window_) return STATUS_INSUFFICIENT_RESOURCES;
    // The pointer steps in 4-byte words, so the byte offset is divided by 4: offset 0x8 is word 2.
    WRITE_REGISTER_ULONG(window_ + kRevision / 4, config[8]);
    WRITE_REGISTER_ULONG(window_ + kWritten / 4, 0xCAFE);
    // Two bytes before the end: with a BAR of 0x30000 the offset is 0x2FFFE, inside the window but
    // not a multiple of 4, so the read becomes the one fault the first test expects.
    auto* end = reinterpret_cast<volatile uint8_t*>(window_) + length_ - 2;
    (void)READ_REGISTER_ULONG(reinterpret_cast<volatile ULONG*>(end));
    adapter_ = std::make_unique<kernel::DmaAdapter>(pdo_.board().dma(), 0x10000);
    buffer_ = adapter_->allocateCommonBuffer(0x2000);
    if (!buffer_) return STATUS_INSUFFICIENT_RESOURCES;
    return interrupt_.connect(pdo_.board(), count, this);
  }
  static bool count(kernel::Interrupt&, void* context) {
    auto* self = static_cast<Probe*>(context);
    auto* counter = self->window_ + kInterrupts / 4;
    WRITE_REGISTER_ULONG(counter, READ_REGISTER_ULONG(counter) + 1);
    return true;
  }
  void stop() {
    // Disconnected before the window goes, since a late interrupt would otherwise access an
    // address that no longer belongs to any window. If start never got a window, the null address
    // matches no entry and the unmapping does nothing.
    interrupt_.disconnect();
    kernel::unmapRegisterWindow(const_cast<ULONG*>(window_));
    buffer_.reset();
  }

  kernel::PhysicalDevice& pdo_;
  volatile ULONG* window_ = nullptr;
  uint32_t length_ = 0;
  kernel::Interrupt interrupt_;
  std::unique_ptr<kernel::DmaAdapter> adapter_;
  std::unique_ptr<kernel::CommonBuffer> buffer_;
};

// What the probe driver's naming calls gave, per slot.
struct Naming {
  NTSTATUS interface, link, sameLinkAgain, linkOutsideDosDevices;
  std::string path;
};
std::map<int, Naming> namings;

class ProbeDriver : public kernel::Driver {
 public:
  NTSTATUS driverEntry(const std::string&) override { return STATUS_SUCCESS; }
  NTSTATUS addDevice(kernel::PhysicalDevice& pdo) override {
    const std::string name = "Probe" + std::to_string(pdo.slot());
    auto device = kernel::createDevice(pdo, "\\Device\\" + name, false);
    if (!device) return STATUS_INSUFFICIENT_RESOURCES;
    device->setHandler(std::make_unique<Probe>(pdo));
    // Kept outside the device, so the tests can check the results after addDevice has returned.
    Naming& naming = namings[pdo.slot()];
    naming.interface = device->registerInterface(kProbeInterface, &naming.path);
    naming.link = device->createSymbolicLink("\\DosDevices\\" + name);
    // The first link's device is alive, so the same name must collide.
    naming.sameLinkAgain = device->createSymbolicLink("\\DosDevices\\" + name);
    naming.linkOutsideDosDevices = device->createSymbolicLink("\\Device\\Other" + name);
    return STATUS_SUCCESS;
  }
};

// The lambda captures nothing and returns exactly unique_ptr<Driver>, so it converts to the plain
// function pointer the registration takes.
const kernel::DriverRegistration probeDriver("Probe", [] {
  return std::unique_ptr<kernel::Driver>(new ProbeDriver);
});

int sourceStarts = 0;
// Only stored here; it runs when ensureKernel finds the layer stopped.
const kernel::BoardSourceRegistration fakeSource([] {
  ++sourceStarts;
  kernel::startKernel(1, [](int) { return std::make_unique<FakeBoard>(9); });
});

// Null both for a unit without a board and for a board of another type.
FakeBoard* fakeOf(int unit) { return dynamic_cast<FakeBoard*>(kernel::boardOf(unit)); }

TEST(BoardSeam, DriverReachesEachMadeBoardThroughItsPhysicalDeviceAndLetsGoOnStop) {
  // Unit 1 cannot be made: it gets no physical device, and the units keep their numbers.
  ASSERT_TRUE(kernel::startKernel(3, [](int unit) {
    return unit == 1 ? nullptr : std::make_unique<FakeBoard>(uint8_t(0x10 + unit));
  }));
  EXPECT_EQ(kernel::boardOf(1), nullptr);
  for (int unit : {0, 2}) {
    SCOPED_TRACE(unit);
    FakeBoard* board = fakeOf(unit);
    ASSERT_NE(board, nullptr);
    // Units differ in revision, 0x10 for unit 0 and 0x12 for unit 2, so a mix-up of boards would
    // show.
    EXPECT_EQ(board->registers[kRevision], 0x10u + unit) << "configuration space of this board";
    EXPECT_EQ(board->registers[kWritten], 0xCAFEu) << "register window routed to this board";
    EXPECT_EQ(board->faults, 1) << "a read across the window's end is the board's fault";
    // The count is checked with no wait, so the routine has to run before raise returns.
    board->raise();
    board->raise();
    EXPECT_EQ(board->registers[kInterrupts], 2u)
        << "the board's interrupt line reaches the routine";
    EXPECT_TRUE(board->dma().translate(kFirstBus, 0x2000, "buffer"))
        << "common buffer in the board's DMA space";
  }
  kernel::stopKernel();
  EXPECT_EQ(kernel::boardOf(0), nullptr);
}

TEST(BoardSeam, DevicesOpenByListedInterfaceOrByTheirSymbolicLink) {
  // Results are kept by slot and outlive a stop, so those of an earlier test are dropped first.
  namings.clear();
  ASSERT_TRUE(
      kernel::startKernel(2, [](int unit) { return std::make_unique<FakeBoard>(1, unit == 1); }));
  for (int unit : {0, 1}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(namings[unit].interface, STATUS_SUCCESS);
    EXPECT_EQ(namings[unit].link, STATUS_SUCCESS);
    EXPECT_EQ(namings[unit].sameLinkAgain, STATUS_OBJECT_NAME_COLLISION);
    EXPECT_EQ(namings[unit].linkOutsideDosDevices, STATUS_OBJECT_NAME_INVALID);
  }
  EXPECT_EQ(kernel::interfacePaths(kProbeInterface), std::vector<std::string>{namings[0].path})
      << "the second board's interface stays disabled";
  std::shared_ptr<kernel::FileObject> file;
  // The driver was given this path although the interface is disabled, so there is a real path to
  // try; the device still opens by its link below.
  EXPECT_EQ(kernel::openDevice(namings[1].path, &file), STATUS_OBJECT_NAME_NOT_FOUND);
  // The second name is in upper case to show that links are found regardless of case.
  for (const char* path : {"\\\\.\\Probe0", "\\\\.\\PROBE1"}) {
    EXPECT_EQ(kernel::openDevice(path, &file), STATUS_SUCCESS) << path;
    file.reset();
  }
  // A link never made, the bare prefix, and a name with an extra directory, which becomes
  // "\dosdevices\device\probe0" and matches no link.
  for (const char* path : {"\\\\.\\Probe2", "\\\\.\\", "\\\\.\\Device\\Probe0"}) {
    EXPECT_EQ(kernel::openDevice(path, &file), STATUS_OBJECT_NAME_NOT_FOUND) << path;
  }
  kernel::stopKernel();
  // openDevice does not start the layer itself, so the lookup runs on the emptied state.
  EXPECT_EQ(kernel::openDevice("\\\\.\\Probe0", &file), STATUS_OBJECT_NAME_NOT_FOUND)
      << "links go with their devices";
}

TEST(BoardSeam, FirstUseStartsTheLayerOnceThroughTheInstalledBoardSource) {
  kernel::ensureKernel();
  kernel::ensureKernel();
  // The other tests call startKernel directly, which leaves this counter alone, so the value does
  // not depend on the order of the tests.
  EXPECT_EQ(sourceStarts, 1);
  ASSERT_NE(fakeOf(0), nullptr);
  EXPECT_EQ(fakeOf(0)->registers[kRevision], 9u);
  EXPECT_EQ(kernel::boardOf(1), nullptr);
  kernel::stopKernel();
}

}  // namespace
