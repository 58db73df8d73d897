// The entry points: check the handle, forward to the engine, answer its code.
#include "mab/mab_sdk.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <unordered_set>

#include "general/os/os_error.h"
#include "general/os/os_time.h"
#include "general/util/engine_event_log.h"
#include "general/util/result_codes.h"
#include "mab/engine/mab_engine.h"
#include "mab/mab_limits.h"

namespace {

// Handles this process gave out, so that a stray address is refused without reading it as
// an engine.
std::mutex& EnginesLock() {
  // Built on first use, so the lock exists even for a call made during static initialisation.
  static std::mutex lock;
  return lock;
}

std::unordered_set<MAB_Handle>& Engines() {
  static std::unordered_set<MAB_Handle> engines;
  return engines;
}

// Looks the handle up without logging. The lock covers just the lookup and is free again before
// the engine does its work, so a long call on one engine doesn't hold up the others.
MAB_Engine* Known(MAB_Handle handle) {
  std::lock_guard<std::mutex> hold(EnginesLock());
  auto* engine = static_cast<MAB_Engine*>(handle);
  // The set is asked first: isValid reads the object, which is allowed only for an address that is
  // registered. A null handle is never in the set.
  return Engines().count(handle) && engine->isValid() ? engine : nullptr;
}

MAB_Engine* Checked(MAB_Handle handle) {
  if (MAB_Engine* engine = Known(handle)) return engine;
  MAB_EventLogError(__FILE__, __LINE__, "Engine", "Invalid engine instance.");
  return nullptr;
}

// Runs call on a valid engine, answers 18 otherwise.
template <typename Call>
int32_t With(MAB_Handle handle, Call call) {
  MAB_Engine* engine = Checked(handle);
  return engine ? call(*engine) : MAB_ERR_INVALID_POINTER;
}

int32_t CopyInputName(const std::vector<std::string>& names, int32_t index, char* name,
                      int32_t size) {
  // The negative test has to come before the cast, which would turn -1 into a huge index.
  if (index < 0 || size_t(index) >= names.size() || !name || size <= 0) return OS_ERR_BAD_PARAMETER;
  // A name that is too long is cut and still terminated: "Default" with size 4 arrives as "Def".
  snprintf(name, size_t(size), "%s", names[size_t(index)].c_str());
  return 0;
}

// Applies one input in steps and stops at the first failure, leaving the earlier steps in force. A
// volume outside 0 to 100 therefore returns an error with the new rate and mode already set and
// the language unchanged.
int32_t SetAudioInput(MAB_Engine& engine, const MAB_InputFormats& formats, int32_t index) {
  // The bit rate is the one the engine already holds for this input, so the call changes just the
  // sample rate and channel mode.
  int32_t result =
      engine.updateAudioConfig(int32_t(engine.encodingParams().audioBitrate[index]),
                               formats.audioSampleRate[index], formats.audioMode[index], index);
  if (result != 0) return result;
  int32_t volume = formats.audioVolume[index];
  if (volume < 0 || volume > 100) {
    MAB_EventLogWarning(__FILE__, __LINE__, "Engine",
                        "Invalid audio volume (%d). Keep previous value.", volume);
    return MAB_ERR_VOLUME;
  }
  if ((result = engine.setAudioVolume(volume, index)) != 0) return result;
  engine.setLanguage(formats.language[index], index);
  return 0;
}

int32_t SetVideoInput(MAB_Engine& engine, const MAB_InputFormats& formats) {
  int32_t result = engine.setInputVideoFormat(formats.width, formats.height, formats.frameRate, 0);
  // Only a refused size leads to a second try; success and other errors are returned at once.
  if (result != MAB_ERR_VIDEO_SIZE) return result;
  // These values stand when there is no capture driver. The driver's return code is not looked at,
  // so they also cover a driver that leaves them unset.
  int32_t width = 352, height = 288;
  if (MAB_CaptureDriver* driver = engine.videoCapture())
    driver->getDefaultVideoSize(&width, &height);
  return engine.setInputVideoFormat(width, height, formats.frameRate, 0);
}

}  // namespace

// The engine is registered only after init succeeds, and before the caller gets the handle. On
// failure it is deleted and *handle is not written.
int32_t MAB_create(MAB_Handle* handle) {
  auto* engine = new MAB_Engine;
  if (int32_t result = engine->init()) {
    delete engine;
    return result;
  }
  // Seeds the C library's generator for the whole process, so each successful create restarts the
  // rand sequence for other users too.
  srand(unsigned(time(nullptr)));
  {
    std::lock_guard<std::mutex> hold(EnginesLock());
    Engines().insert(engine);
  }
  *handle = engine;
  return 0;
}

// The engine is deleted even if shutdown reports an error, and that error is the answer. The
// handle is invalid afterwards in either case.
int32_t MAB_destroy(MAB_Handle handle) {
  return With(handle, [](MAB_Engine& engine) {
    OS_Sleep(1);
    int32_t result = engine.shutdown();
    {
      // With has already released the lock, so taking it here can't deadlock. The handle leaves
      // the set before the delete, since Known would otherwise call isValid on freed memory.
      std::lock_guard<std::mutex> hold(EnginesLock());
      Engines().erase(&engine);
    }
    delete &engine;
    return result;
  });
}

int32_t MAB_start(MAB_Handle handle) {
  return With(handle, [](MAB_Engine& engine) {
    int32_t result = engine.start();
    // A failed start has released its chain; the stop only logs that. A start refused
    // because the engine runs must not end that session.
    if (result != 0 && result != MAB_ERR_ALREADY_STARTED) engine.stop(nullptr);
    // The caller gets the code of the start; the result of the clean-up stop is dropped.
    return result;
  });
}

int32_t MAB_stop(MAB_Handle handle, uint32_t* durationMs) {
  return With(handle, [durationMs](MAB_Engine& engine) { return engine.stop(durationMs); });
}

// Bit 1 of mask applies the audio inputs and bit 2 the video, so 3 does both. An audio input with
// a sample rate of 0 or less is skipped and keeps its settings. Video is still applied after an
// audio error. formats must not be null when either bit is set.
int32_t MAB_setInputFormats(MAB_Handle handle, const MAB_InputFormats* formats, uint32_t mask) {
  return With(handle, [formats, mask](MAB_Engine& engine) {
    int32_t audio = 0, video = 0;
    if (mask & 1)
      for (int32_t i = 0; i < 4; ++i)
        if (formats->audioSampleRate[i] > 0) audio = SetAudioInput(engine, *formats, i);
    if (mask & 2) video = SetVideoInput(engine, *formats);
    return audio != 0 ? audio : video;
  });
}

int32_t MAB_setVideoInputSource(MAB_Handle handle, int32_t flags, int32_t pushFormat) {
  return With(handle,
              [=](MAB_Engine& engine) { return engine.setVideoInputSource(flags, pushFormat); });
}

int32_t MAB_pushBifsCommands(MAB_Handle handle, int32_t timeMs, const char* text, int32_t length) {
  return With(handle, [=](MAB_Engine& engine) {
    // Milliseconds become units of 100 ns, so 40 ms is 400000. The cast comes before the
    // multiplication because 32 bits would overflow after 214748 ms, about three and a half
    // minutes.
    return engine.pushBifsCommands(int64_t(timeMs) * 10000, text, length);
  });
}

int32_t MAB_pushVideoFrame(MAB_Handle handle, int32_t timeMs, const uint8_t* data, int32_t size) {
  return With(handle, [=](MAB_Engine& engine) {
    // Same time unit as in MAB_pushBifsCommands, so that commands, pictures and sound share one
    // time line.
    return engine.newVideoFrame(int64_t(timeMs) * 10000, data, size, nullptr, -1, -1, 0, 0);
  });
}

int32_t MAB_pushAudioSamples(MAB_Handle handle, int32_t timeMs, const int16_t* samples,
                             int32_t size, int32_t index) {
  return With(handle, [=](MAB_Engine& engine) {
    return engine.newAudioSamples(int64_t(timeMs) * 10000, samples, size, false, index,
                                  mab_limits::kPushedSoundWaitMs);
  });
}

int32_t MAB_getSoundLost(MAB_Handle handle, int32_t index, uint32_t* milliseconds) {
  return With(handle, [=](MAB_Engine& engine) { return engine.soundLost(index, milliseconds); });
}

int32_t MAB_waitUntilCoded(MAB_Handle handle, int32_t timeoutMs) {
  return With(handle, [=](MAB_Engine& engine) { return engine.waitUntilCoded(timeoutMs); });
}

int32_t MAB_dropQueuedPictures(MAB_Handle handle) {
  return With(handle, [](MAB_Engine& engine) { return engine.dropQueuedPictures(); });
}

// params is dereferenced without a check, as in the other parameter setters and getters below, so
// it must not be null.
int32_t MAB_setOutputParams(MAB_Handle handle, const MAB_OutputParams* params) {
  return With(handle, [params](MAB_Engine& engine) { return engine.setOutputParams(*params); });
}

int32_t MAB_setAdvancedOutputParams(MAB_Handle handle, const MAB_AdvancedOutputParams* params) {
  return With(handle,
              [params](MAB_Engine& engine) { return engine.setAdvancedOutputParams(*params); });
}

int32_t MAB_getAdvancedOutputParams(MAB_Handle handle, MAB_AdvancedOutputParams* params) {
  return With(handle, [params](MAB_Engine& engine) {
    *params = engine.advancedOutputParams();
    return 0;
  });
}

int32_t MAB_setEncodingParams(MAB_Handle handle, const MAB_EncodingParams* params) {
  return With(handle, [params](MAB_Engine& engine) { return engine.setEncodingParams(*params); });
}

int32_t MAB_setVideoEncodingParams(MAB_Handle handle, const MAB_VideoEncodingParams* params) {
  return With(handle,
              [params](MAB_Engine& engine) { return engine.setVideoEncodingParams(*params); });
}

int32_t MAB_getVideoEncodingParams(MAB_Handle handle, MAB_VideoEncodingParams* params) {
  return With(handle, [params](MAB_Engine& engine) {
    *params = engine.videoEncodingParams();
    return 0;
  });
}

int32_t MAB_getStatus(MAB_Handle handle, MAB_Status* status) {
  return With(handle, [status](MAB_Engine& engine) {
    // A null status is accepted and gives 0, which lets a caller use this just to test a handle.
    if (status) engine.monitor().getStatus(status, 0);
    return 0;
  });
}

// Uses Known instead of With because the return value is a size and has no room for an error code:
// a bad handle gives 0, and nothing is logged.
uint32_t MAB_getOutputFileSize(MAB_Handle handle) {
  MAB_Engine* engine = Known(handle);
  return engine ? engine->getOutputFileSize() : 0;
}

int32_t MAB_getVideoInputName(MAB_Handle handle, int32_t index, char* name, int32_t size) {
  return With(handle, [=](MAB_Engine& engine) {
    return CopyInputName(engine.videoInputs(), index, name, size);
  });
}

int32_t MAB_getAudioInputName(MAB_Handle handle, int32_t index, char* name, int32_t size) {
  return With(handle, [=](MAB_Engine& engine) {
    return CopyInputName(engine.audioInputs(), index, name, size);
  });
}

int32_t MAB_selectVideoInput(MAB_Handle handle, int32_t index) {
  return With(handle, [index](MAB_Engine& engine) { return engine.selectVideoInput(index); });
}

int32_t MAB_selectAudioInput(MAB_Handle handle, int32_t index) {
  return With(handle, [index](MAB_Engine& engine) { return engine.selectAudioInput(index); });
}
