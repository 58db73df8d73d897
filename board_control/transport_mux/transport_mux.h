// The transport multiplexing component: buffers the coded video of input
// stream 0 and the coded audio of input stream 1 in two byte rings, and once
// enough of both has come, has the transport-stream library "mp2tsmssdk" turn
// them into an MPEG-2 transport stream, delivered on output stream 0 in full
// pool packets (only a run's last packet may be shorter). Times are not passed
// on: the library stamps the streams itself.
#pragma once

#include <array>
#include <cstdint>

#include "board_control/parameter_accessors.h"
#include "board_control/transport_mux/mux_input_ring.h"
#include "board_control/tsmux_sdk/mp2tsmssdk.h"
#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/host_interfaces.h"
#include "framework/x_bool.h"
#include "framework/x_int.h"
#include "win32/module.h"

class CTransportMux : public Kr4ComObjectRoot,
                      public IBaseComponentImpl,
                      private ParameterAccessors {
 public:
  KR4_BEGIN_INTERFACE_MAP(CTransportMux)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_END_INTERFACE_MAP()

  CTransportMux();
  ~CTransportMux();

  // IBaseComponent
  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP EndOfStream(LONG lStreamId) override;

  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;

  virtual HRESULT InterfaceSupportsErrorInfo(REFIID) { return S_FALSE; }

 protected:
  X_INT m_VideoPid;
  X_INT m_VideoPesId;
  X_INT m_AudioPid;
  X_INT m_AudioPesId;
  X_INT m_PcrPid;
  X_INT m_PmtPid;
  X_INT m_ProgramNumber;
  X_INT m_TransportStreamId;
  X_INT m_PatPerSecond;
  X_INT m_PmtPerSecond;
  X_INT m_PcrPeriod;
  X_INT m_VideoUnitsPerPes;
  X_BOOL m_VideoAlign;
  X_BOOL m_VideoCopyright;
  X_INT m_AudioUnitsPerPes;
  X_BOOL m_AudioAlign;
  X_BOOL m_AudioCopyright;

 private:
  // The library's entry points, found by name when the component is made.
  struct Library {
    HMODULE module = nullptr;
    tsmux::SinitEntry sinit = nullptr;
    tsmux::MuxEntry mux = nullptr;
    tsmux::CloseEntry close = nullptr;
  };

  void LoadTsLibrary();
  void ReportLoss(bool video);
  void ReportLosses();
  void ReportUnstarted();
  void FillRecord();
  void Configure();
  void CloseHandle();
  void Drain();
  // The bytes of the stream given to the ring that have not come out of the library yet.
  std::uint64_t NotMultiplexed(tsmuxc::MuxInputRing& ring, int stream);
  // Counts the elementary-stream bytes whole transport packets of output carry, per stream.
  void CountMultiplexed(const std::uint8_t* data, std::int32_t count);
  // Packs library output into pool packets, delivering each one that fills.
  void PackOutput(const std::uint8_t* data, std::int32_t count);
  HRESULT DeliverHeld();

  static int HoldNever();
  static void OnOutput(void* context, const std::uint8_t* data, std::int32_t count);
  static void OnError(void* context, int code, const char* text1, const char* text2,
                      const char* text3);
  static void OnWarning(void* context, int code, const wchar_t* text1, const wchar_t* text2,
                        const wchar_t* text3);
  static void OnInput(void* ring, tsmux::InputBuffer* buffer);

  IStreamPacketAllocator* m_pPacketAllocator = nullptr;
  tsmuxc::MuxInputRing m_VideoRing{true};
  tsmuxc::MuxInputRing m_AudioRing{true};
  std::array<std::uint8_t, tsmux::kConfigBytes> m_Record{};
  Library m_Library;
  void* m_hMux = nullptr;
  bool m_bSetUpPending = true;
  LONG m_lVideoPackets = 0;
  // Packets of this run that found their ring full: video, audio.
  std::array<LONG, 2> m_lLost{};
  // Elementary-stream bytes of this run out of the library: video, audio.
  std::array<std::uint64_t, 2> m_Multiplexed{};
  IStreamPacket* m_pHeld = nullptr;
  HRESULT m_LastDeliver = S_OK;
  bool m_bDelivered = false;
};
