// An example graph built in this process, its device control on a simulated
// board with a manual clock: the board is stepped one frame at a time, each
// step waiting until the chain has taken the frame, so a run holds exactly the
// frames asked for however fast the chain is.
#pragma once

#include <atomic>
#include <map>
#include <string>

#include "com/object.h"
#include "com/ptr.h"
#include "framework/base_component_impl.h"
#include "framework/component_interfaces.h"
#include "framework/host_interfaces.h"

namespace chain_test {

// Counts the packets, bytes, pictures and frame periods that reach it, and reads
// the burnt-in code of the first when it is a frame of the board.
class CPacketTap : public Kr4ComObjectRoot, public IBaseComponentImpl {
 public:
  KR4_BEGIN_INTERFACE_MAP(CPacketTap)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  STDMETHODIMP EndOfStream(LONG) override { return S_OK; }
  HRESULT ProcessPacket(LONG, IStreamPacket* packet) override;
  long Packets() const { return packets_; }
  long long Bytes() const { return bytes_; }
  // The packets with data, and the frame periods their media times span, with data or not.
  long Pictures() const { return pictures_; }
  long long Periods() const { return periods_; }
  long FirstFrameCode() const { return firstCode_; }

 private:
  static long ReadCode(IStreamPacket* packet);

  std::atomic<long> packets_{0}, pictures_{0}, firstCode_{-1};
  std::atomic<long long> bytes_{0}, periods_{0};
};

class SteppedChain {
 public:
  // The registry lives in `folder`; the writer's file is `output`.
  SteppedChain(const std::string& folder, const std::string& output);
  ~SteppedChain();
  SteppedChain(const SteppedChain&) = delete;
  SteppedChain& operator=(const SteppedChain&) = delete;

  // Builds the components and connections of the example graph; false with *error.
  bool Build(const std::string& exampleGraph, std::string* error);
  // Starts the board's branch and delivers `frames` frames, then stops it.
  bool Run(int frames, std::string* error);
  // Starts, delivers `frames` frames and returns with the chain running.
  bool StartAndStep(int frames, std::string* error);
  // Steps frames, each until it has reached the chain, until the video output has carried
  // `packets` packets.
  bool StepUntil(long packets, std::string* error);
  // Steps up to `frames` frames, each until it has reached the chain, until the multiplexer
  // says its video buffer is full and it drops a packet; whether it said so.
  bool StepUntilMultiplexerDrops(int frames);
  // Steps `periods` frame periods in which the board draws no picture in time, as on a starved
  // machine: the driver drops and counts them.
  void StepWithoutPictures(int periods);
  // Waits until the video output's packets span `periods` periods (false on a hang).
  bool AwaitPeriods(long long periods) const;
  // Stops the board's branch and waits for the capture thread to end.
  bool Stop(std::string* error);
  // Frames the device control delivered on its video output.
  long FramesDelivered() const;
  // What its video output carried: the pictures, and the periods they and the drops span.
  long PicturesDelivered() const { return tap_ ? tap_->Pictures() : 0; }
  long long PeriodsDelivered() const { return tap_ ? tap_->Periods() : 0; }
  // The device control's count of its run's frame periods, drops included.
  LONGLONG BoardPeriods() const;
  // The first delivered frame's burnt-in code.
  long FirstFrameCode() const;
  IBaseComponent* Component(const std::string& name) const;

 private:
  // Starts the board's branch and lets the driver arm on the first frame.
  bool Start(std::string* error);
  bool Create(const std::string& name, IXmlEntry* section, std::string* error);
  bool Connect(std::string* error);
  // Steps one frame; false when it has not reached the chain within waitMs.
  bool StepFrame(int waitMs);

  std::string registry_, output_;
  Kr4ComPtr<IXmlStorage> graph_;
  std::map<std::string, Kr4ComPtr<IBaseComponent>> components_;
  Kr4ComPtr<IBaseComponent> tapHolder_;
  CPacketTap* tap_ = nullptr;
  bool initialized_ = false;
};

}  // namespace chain_test
