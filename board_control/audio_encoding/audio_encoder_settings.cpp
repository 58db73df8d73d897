// The audio encoding component's settings: the parameter list, its accessors,
// and the "Bitrate" list that follows the coder and the channel mode.
#include <initializer_list>

#include "board_control/audio_encoding/board_audio_encoder.h"

namespace {

// Each default is an entry of its own list, and the one-channel default is half the two-channel
// one.
constexpr LONG kTwoChannelDefault = 224000;
constexpr LONG kOneChannelDefault = 112000;

// Each rate here is exactly twice the one at the same place in kOneChannelRates (64000 and 32000,
// up to 384000 and 192000). put_ChannelsMode relies on this when it halves or doubles a rate, so
// change both lists together.
const std::initializer_list<XEnumEntry> kTwoChannelRates = {
    {64000, u"64000"},   {80000, u"80000"},   {96000, u"96000"},   {112000, u"112000"},
    {128000, u"128000"}, {192000, u"192000"}, {224000, u"224000"}, {256000, u"256000"},
    {320000, u"320000"}, {384000, u"384000"}};
const std::initializer_list<XEnumEntry> kOneChannelRates = {
    {32000, u"32000"},   {40000, u"40000"},  {48000, u"48000"},   {56000, u"56000"},
    {64000, u"64000"},   {96000, u"96000"},  {112000, u"112000"}, {128000, u"128000"},
    {160000, u"160000"}, {192000, u"192000"}};

template <class Parameter, class Record>
HRESULT CopyInfo(const Parameter& parameter, Record* out) {
  // A null out is not an error: nothing is copied and the caller still gets S_OK.
  if (out) parameter.CopyTo(out);
  return S_OK;
}

// Enumerations take only values of their lists; flags take any.
template <class Parameter>
HRESULT Store(Parameter& parameter, LONG value) {
  // The result is S_OK whether or not the parameter takes the value, so a caller that must know
  // reads it back with the getter.
  parameter = value;
  return S_OK;
}

HRESULT CopyValue(LONG value, LONG* out) {
  if (out) *out = value;
  return S_OK;
}

}  // namespace

// The bitrate starts with the two-channel list, which fits the starting coder and mode, Layer II
// and stereo. BitrateList reads none of the settings, so it can run here before the members
// declared after m_Bitrate are built.
CAudioEncoder::CAudioEncoder()
    : m_Encoder(Self(), u"Encoder", nullptr, AUD_MPEG_LAYER_2, AUD_MPEG_LAYER_2,
                {{AUD_MPEG_LAYER_2, u"MPEG1 Layer 2"},
                 {AUD_MPEG_LAYER_1, u"MPEG1 Layer 1"},
                 {AUD_AC3, u"AC3"},
                 {AUD_PCM, u"PCM"}}),
      m_Bitrate(BitrateList(false)),
      m_SampleRate(Self(), u"Sample Rate", u"Hz", 48000, 48000,
                   {{32000, u"32000"}, {44100, u"44100"}, {48000, u"48000"}}),
      m_ChannelsMode(Self(), u"Channels Mode", nullptr, AUD_STEREO, AUD_STEREO,
                     {{AUD_MONO, u"Mono"},
                      {AUD_DUAL, u"Dual Stereo"},
                      {AUD_STEREO, u"Stereo"},
                      {AUD_JSTEREO, u"Joint Stereo"}}),
      m_CopyrightFlag(Self(), u"Copyright Flag", 1, 1),
      m_OriginalFlag(Self(), u"Original Flag", 1, 1),
      m_CrcFlag(Self(), u"CRC Flag", 1, 1),
      m_SurroundSource(Self(), u"Surround Source", 0, 0),
      m_pPool(nullptr),
      m_pTranscoder(nullptr),
      m_llPcmBytes(0),
      m_lRunEncoder(AUD_MPEG_LAYER_2),
      m_WavFormat{48000, 16, 2},
      m_llLastStop(0) {
  DeclareStreams({0}, {0});
  // "Surround Source" is held but not offered.
  for (X_PARAMETER* parameter :
       std::initializer_list<X_PARAMETER*>{&m_Encoder, &m_Bitrate, &m_SampleRate, &m_ChannelsMode,
                                           &m_CopyrightFlag, &m_OriginalFlag, &m_CrcFlag})
    m_Parameters.AddTail(parameter);
}

// The result is assigned over m_Bitrate rather than put in its place as a new object, because
// m_Parameters holds the address of that member.
X_ENUM CAudioEncoder::BitrateList(bool oneChannel) {
  const LONG value = oneChannel ? kOneChannelDefault : kTwoChannelDefault;
  return X_ENUM(Self(), u"Bitrate", u"bps", value, value,
                oneChannel ? kOneChannelRates : kTwoChannelRates);
}

// Each setter with its own value: a list rebuilt by an earlier one is not undone.
void CAudioEncoder::ApplySettings() {
  // Encoder and Channels Mode compare with the held value first, so being given their own value
  // they return early and leave the bitrate list alone.
  put_Encoder(m_Encoder);
  put_Bitrate(m_Bitrate);
  put_SampleRate(m_SampleRate);
  put_ChannelsMode(m_ChannelsMode);
  put_CopyrightFlag(m_CopyrightFlag);
  put_OriginalFlag(m_OriginalFlag);
  put_CrcFlag(m_CrcFlag);
}

// Only the getters are generated, since the setters of Encoder and Channels Mode also have to look
// after the bitrate. A null pVal gives S_OK here too.
#define KR4_AUDIO_GETTERS(name, Record, member)                                            \
  HRESULT CAudioEncoder::get_##name##Info(Record* pVal) { return CopyInfo(member, pVal); } \
  HRESULT CAudioEncoder::get_##name(LONG* pVal) { return CopyValue(member, pVal); }
KR4_AUDIO_GETTERS(Encoder, X_ENUM_PARAMETER, m_Encoder)
KR4_AUDIO_GETTERS(Bitrate, X_ENUM_PARAMETER, m_Bitrate)
KR4_AUDIO_GETTERS(SampleRate, X_ENUM_PARAMETER, m_SampleRate)
KR4_AUDIO_GETTERS(ChannelsMode, X_ENUM_PARAMETER, m_ChannelsMode)
KR4_AUDIO_GETTERS(CopyrightFlag, X_BOOL_PARAMETER, m_CopyrightFlag)
KR4_AUDIO_GETTERS(OriginalFlag, X_BOOL_PARAMETER, m_OriginalFlag)
KR4_AUDIO_GETTERS(CrcFlag, X_BOOL_PARAMETER, m_CrcFlag)
KR4_AUDIO_GETTERS(SurroundSource, X_BOOL_PARAMETER, m_SurroundSource)
#undef KR4_AUDIO_GETTERS

HRESULT CAudioEncoder::put_Bitrate(LONG newVal) { return Store(m_Bitrate, newVal); }
HRESULT CAudioEncoder::put_SampleRate(LONG newVal) { return Store(m_SampleRate, newVal); }
HRESULT CAudioEncoder::put_CopyrightFlag(LONG newVal) { return Store(m_CopyrightFlag, newVal); }
HRESULT CAudioEncoder::put_OriginalFlag(LONG newVal) { return Store(m_OriginalFlag, newVal); }
HRESULT CAudioEncoder::put_CrcFlag(LONG newVal) { return Store(m_CrcFlag, newVal); }
HRESULT CAudioEncoder::put_SurroundSource(LONG newVal) { return Store(m_SurroundSource, newVal); }

// Layer I at one channel has a list of its own; every other coder and mode takes
// the two-channel list. A replaced list takes its default.
HRESULT CAudioEncoder::put_Encoder(LONG newVal) {
  const LONG old = m_Encoder;
  if (newVal == old) return S_OK;
  m_Encoder = newVal;
  // Read back instead of trusting newVal: if the list refused the value, now equals old, both
  // flags below are false and the bitrate stays.
  const LONG now = m_Encoder;
  const bool intoLayer1 = old != AUD_MPEG_LAYER_1 && now == AUD_MPEG_LAYER_1;
  const bool outOfLayer1 = old == AUD_MPEG_LAYER_1 && now != AUD_MPEG_LAYER_1;
  if (m_ChannelsMode == AUD_MONO && (intoLayer1 || outOfLayer1)) m_Bitrate = BitrateList(true);
  else if (m_ChannelsMode != AUD_MONO && outOfLayer1) m_Bitrate = BitrateList(false);
  return S_OK;
}

// For MPEG audio, one channel takes half the bit rate of two and two twice that
// of one, where the new list has it.
HRESULT CAudioEncoder::put_ChannelsMode(LONG newVal) {
  const LONG old = m_ChannelsMode;
  if (newVal == old) return S_OK;
  m_ChannelsMode = newVal;
  const LONG now = m_ChannelsMode;
  // AC3 and PCM keep their bitrate and list when the mode changes.
  if (m_Encoder != AUD_MPEG_LAYER_1 && m_Encoder != AUD_MPEG_LAYER_2) return S_OK;
  // Saved before the list is replaced, because BitrateList starts the new one at its default.
  const LONG rate = m_Bitrate;
  if (old != AUD_MONO && now == AUD_MONO) {
    m_Bitrate = BitrateList(true);
    // From stereo at 192000, the new list first stands at 112000 and then takes 96000. A value
    // that the list lacks would leave the default.
    m_Bitrate = rate / 2;
  } else if (old == AUD_MONO && now != AUD_MONO) {
    // From mono at 160000 the two-channel list takes 320000. A change between two-channel modes,
    // such as stereo to joint stereo, reaches neither branch and keeps the rate.
    m_Bitrate = BitrateList(false);
    m_Bitrate = rate * 2;
  }
  return S_OK;
}
