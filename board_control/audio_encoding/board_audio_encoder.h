// The audio encoding component: 16-bit PCM packets in, MPEG audio Layer I/II,
// AC-3 or PCM with a WAV header out on stream 0, through the audio transcoder,
// which it creates on the first packet of a run and flushes and closes at stop.
#pragma once

#include <cstdint>

#include "audio_codecs/audio_transcoder.h"
#include "com/object.h"
#include "framework/base_component_impl.h"
#include "framework/klm_enums.h"
#include "framework/packet_interfaces.h"
#include "framework/x_bool.h"
#include "framework/x_enum.h"

class CAudioEncoder : public Kr4ComObjectRoot,
                      public IBaseComponentImpl,
                      public ISpecifyPropertyPages,
                      public ISupportErrorInfo {
 public:
  KR4_BEGIN_INTERFACE_MAP(CAudioEncoder)
  KR4_BASE_COMPONENT_INTERFACE_ENTRIES()
  KR4_INTERFACE_ENTRY(ISpecifyPropertyPages)
  KR4_INTERFACE_ENTRY(ISupportErrorInfo)
  KR4_END_INTERFACE_MAP()

  static constexpr int kWavHeaderLength = 48;

  CAudioEncoder();
  ~CAudioEncoder();

  // IBaseComponent
  // The name with the texts of "Encoder", "Bitrate" and "Sample Rate".
  STDMETHODIMP get_Info(BSTR* pVal) override;
  STDMETHODIMP Initialize(IXmlEntry* pSection) override;
  STDMETHODIMP ReInitialize(IXmlEntry* pSection) override;
  STDMETHODIMP UnInitialize(IXmlEntry* pSection) override;
  // Stream 0: the upstream format rewritten as the coded one; the result is E_FAIL
  // even then, callers go by the packet.
  STDMETHODIMP QueryOutputFormat(KLM_CONNECTION* pConnection,
                                 IStreamPacket** ppFormatPacket) override;
  STDMETHODIMP TryOutputFormat(KLM_CONNECTION*, IStreamPacket*) override { return E_FAIL; }
  STDMETHODIMP NotifyFormat(KLM_CONNECTION*, IStreamPacket*) override { return S_OK; }
  STDMETHODIMP EndOfStream(LONG lStreamId) override;
  HRESULT OnStart() override;
  HRESULT OnStop() override;
  HRESULT ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) override;

  // No property pages.
  STDMETHODIMP GetPages(CAUUID* pages) override;
  STDMETHODIMP InterfaceSupportsErrorInfo(REFIID) override { return S_FALSE; }

  // The settings, three operations each: info getter, getter, setter.
#define KR4_AUDIO_SETTING(name, Record)           \
  virtual HRESULT get_##name##Info(Record* pVal); \
  virtual HRESULT get_##name(LONG* pVal);         \
  virtual HRESULT put_##name(LONG newVal);
  KR4_AUDIO_SETTING(Encoder, X_ENUM_PARAMETER)
  KR4_AUDIO_SETTING(Bitrate, X_ENUM_PARAMETER)
  KR4_AUDIO_SETTING(SampleRate, X_ENUM_PARAMETER)
  KR4_AUDIO_SETTING(ChannelsMode, X_ENUM_PARAMETER)
  KR4_AUDIO_SETTING(CopyrightFlag, X_BOOL_PARAMETER)
  KR4_AUDIO_SETTING(OriginalFlag, X_BOOL_PARAMETER)
  KR4_AUDIO_SETTING(CrcFlag, X_BOOL_PARAMETER)
  KR4_AUDIO_SETTING(SurroundSource, X_BOOL_PARAMETER)
#undef KR4_AUDIO_SETTING

  // The 48-byte WAV header of dataLength bytes of 16-bit PCM in format; returns its length.
  static int WriteWavHeader(uint8_t* buffer, uint32_t dataLength, const AudioPcmFormat& format);

 protected:
  // Creates and configures the transcoder from the first packet's format.
  void OpenTranscoder(IStreamPacket* packet);
  bool SetOutputFormat(const AudioPcmFormat& input);
  // Hands out what the transcoder has ready; the last GetPacket or Deliver result.
  HRESULT DeliverOutput(HRESULT hr);
  // One pool packet with optional header bytes and then data, times start and start + 1.
  HRESULT DeliverBytes(const uint8_t* header, int headerLength, const uint8_t* data, int32_t length,
                       LONGLONG start);
  // Moves every file writer downstream back to the start and sends the final header.
  HRESULT RewriteWavHeader(HRESULT hr);
  // The format the settings describe, for a header when no data came.
  AudioPcmFormat SettingsFormat() const;
  void ApplySettings();
  // "Bitrate" with the one-channel or the two-channel list, at the list's default.
  X_ENUM BitrateList(bool oneChannel);

  X_ENUM m_Encoder;
  X_ENUM m_Bitrate;
  X_ENUM m_SampleRate;
  X_ENUM m_ChannelsMode;
  X_BOOL m_CopyrightFlag;
  X_BOOL m_OriginalFlag;
  X_BOOL m_CrcFlag;
  X_BOOL m_SurroundSource;

  // The packets this encoder's pool holds, and their size.
  static constexpr LONG kPoolPackets = 4;
  static constexpr LONG kPoolPacketBytes = 65536;
  IStreamPacketAllocator* m_pPool;
  AudioTranscoder* m_pTranscoder;
  LONGLONG m_llPcmBytes;
  // The coder of this run and, for PCM, the shape of the data written.
  LONG m_lRunEncoder;
  AudioPcmFormat m_WavFormat;
  LONGLONG m_llLastStop;
};
