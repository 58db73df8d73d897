// The engine's lists of capture inputs over all its drivers, and the selection of one
// input of each kind.
#include "general/os/os_error.h"
#include "general/util/engine_event_log.h"
#include "general/util/result_codes.h"
#include "mab/engine/mab_engine.h"

namespace {

using Inputs = void (MAB_CaptureDriver::*)(int32_t*, const char* const**);
using Select = int32_t (MAB_CaptureDriver::*)(int32_t);

void Gather(MAB_CaptureDriver* const* drivers, int32_t driverCount, Inputs inputs,
            std::vector<std::string>* names, int32_t* counts) {
  names->clear();
  for (int32_t d = 0; d < driverCount; ++d) {
    int32_t count = 0;
    const char* const* list = nullptr;
    (drivers[d]->*inputs)(&count, &list);
    counts[d] = list ? count : 0;
    for (int32_t i = 0; i < counts[d]; ++i) names->emplace_back(list[i] ? list[i] : "");
  }
}

// The selection through the driver owning global index; that driver becomes the
// engine's capture driver of the kind. -1 clears the selection of the current driver.
int32_t SelectInput(MAB_CaptureDriver* const* drivers, int32_t driverCount, const int32_t* counts,
                    Select select, int32_t index, MAB_CaptureDriver** current) {
  if (index == -1) return *current ? ((*current)->*select)(-1) : 0;
  if (index < 0) return OS_ERR_BAD_PARAMETER;
  for (int32_t d = 0; d < driverCount; index -= counts[d++]) {
    if (index >= counts[d]) continue;
    if (*current && *current != drivers[d]) ((*current)->*select)(-1);
    *current = drivers[d];
    return (drivers[d]->*select)(index);
  }
  return OS_ERR_BAD_PARAMETER;
}

// A selection changes the capture chain, which a running session holds.
bool RefusedWhileStarted(bool started, const char* kind) {
  if (started)
    MAB_EventLogWarning(__FILE__, __LINE__, "Engine",
                        "Cannot select %s input while the engine is started.", kind);
  return started;
}

}  // namespace

void MAB_Engine::gatherCaptureInputs() {
  Gather(drivers_, driverCount_, &MAB_CaptureDriver::getVideoInputs, &videoInputs_,
         videoInputCounts_);
  Gather(drivers_, driverCount_, &MAB_CaptureDriver::getAudioInputs, &audioInputs_,
         audioInputCounts_);
}

int32_t MAB_Engine::selectVideoInput(int32_t index) {
  if (RefusedWhileStarted(isStarted(), "a video")) return MAB_ERR_ALREADY_STARTED;
  return SelectInput(drivers_, driverCount_, videoInputCounts_,
                     &MAB_CaptureDriver::selectVideoInput, index, &videoCapture_);
}

int32_t MAB_Engine::selectAudioInput(int32_t index) {
  if (RefusedWhileStarted(isStarted(), "an audio")) return MAB_ERR_ALREADY_STARTED;
  return SelectInput(drivers_, driverCount_, audioInputCounts_,
                     &MAB_CaptureDriver::selectAudioInput, index, &audioCapture_);
}
