// The class table of the host's object library.
#include <iterator>

#include "com/server.h"
#include "host/host_class_ids.h"
#include "host/internal/adviser.h"
#include "host/internal/host_event_log.h"
#include "host/internal/packet_allocator.h"
#include "host/internal/reference_clock.h"

namespace {

// One row per class ties its class id to the function that creates it, its display name, and its
// versioned and version-independent ProgIDs. The "Both" threading model lets COM create the object
// directly in single-threaded and multithreaded apartments alike.
const Kr4ComClass kClasses[] = {
    {&CLSID_StreamPacketAllocator, Kr4CreateComObject<CStreamPacketAllocator>,
     "Stream Packet Allocator", "Kr4Host.PacketAllocator.1", "Kr4Host.PacketAllocator", "Both",
     nullptr, false},
    {&CLSID_KalemReferenceClock, Kr4CreateComObject<CReferenceClock>, "Reference Clock",
     "Kr4Host.ReferenceClock.1", "Kr4Host.ReferenceClock", "Both", nullptr, false},
    {&CLSID_Kr4EventLog, Kr4CreateComObject<CEventLog>, "Event Log", "Kr4Host.EventLog.1",
     "Kr4Host.EventLog", "Both", nullptr, false},
    {&CLSID_Kr4Adviser, Kr4CreateComObject<CAdviser>, "Adviser", "Kr4Host.Adviser.1",
     "Kr4Host.Adviser", "Both", nullptr, false},
};

}  // namespace

// The count is taken from the array, so a new row needs no change here.
const Kr4ComServerTable kr4ComServer = {kClasses, std::size(kClasses), nullptr, nullptr};
