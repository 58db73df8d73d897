// The packets of a run: formats first, then configuration and start of the engine, then each
// video frame converted and each audio block copied or resampled, pushed with its time.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/scoped_bstr.h"
#include "mab/mab_limits.h"
#include "media_files/output_file.h"
#include "quintaloom/internal/format_blocks.h"
#include "quintaloom/internal/time_conversions.h"
#include "quintaloom/quintaloom.h"
#include "win32/strings.h"
#include "win32/time.h"

namespace {

using quint::CopyFormat;
using quint::Word;

constexpr LONG kDrop = 1;

// The engine refuses a push while the encoder's ring is full; it is made again once the
// encoders have coded what the rings hold, the engine's own wait, woken as they take each unit.
// So the capture that delivers waits for the encoders, as it waits for a component that codes
// in its own call: a board on a fast clock follows the encoder and loses nothing, and a board in
// real time drops, and counts, what its driver cannot hold. An encoder that takes nothing for
// ten seconds is stuck, and a failed session takes nothing more: the unit is given up, not the
// run.
template <class Push>
void PushUntilTaken(const quint::EngineCalls& calls, MAB_Handle engine, Push push) {
  constexpr ULONGLONG kStuckMs = 10000;
  const ULONGLONG start = GetTickCount64();
  while (push() == mab_limits::kRingFull) {
    const ULONGLONG waited = GetTickCount64() - start;
    MAB_Status status{};
    if (waited >= kStuckMs || (calls.getStatus(engine, &status) == 0 && status.runState == -1))
      return;
    calls.waitUntilCoded(engine, int32_t(kStuckMs - waited));
  }
}

std::string Utf8Text(X_TEXT& parameter) {
  BSTR text = nullptr;
  parameter.get_Text(&text);
  std::string utf8 = text ? Kr4Utf16ToUtf8(text) : std::string();
  SysFreeString(text);
  return utf8;
}

}  // namespace

quint::FrameSize Quintaloom::InputSize() const {
  return {Word(m_VideoFormat, quint::kWidthAt), Word(m_VideoFormat, quint::kHeightAt)};
}

quint::FrameSize Quintaloom::OutputFrameSize() {
  LONG width = 352, height = 288;
  get_OutputWidth(&width);
  get_OutputHeight(&height);
  return {int(width), int(height)};
}

quint::EncoderSettings Quintaloom::Settings() {
  quint::EncoderSettings s;
  s.streams = m_Streams;
  s.keyFramePeriod = m_KeyFramePeriod;
  s.bFramePeriod = m_BFramePeriod;
  s.spatialFilter = m_SpatialFilter;
  s.videoBitrate = m_VideoBitrate;
  s.maxVideoBitrate = m_MaxVideoBitrate;
  s.audioBitrate = m_AudioBitrate;
  s.audioSampleRate = m_AudioSampleRate;
  s.rateControl = m_RateControl;
  s.quarterPixel = m_QuarterPixel;
  s.progressiveDownload = m_ProgressiveDownload;
  s.compatibility = m_Compatibility;
  s.deinterlace = m_Deinterlace;
  s.magnify = m_MagnifyGlass;
  s.saveToFile = m_SaveToFile;
  s.hinted = m_FileHinted;
  s.broadcast = m_EnableBroadcast;
  s.port = m_IpPort;
  s.ttl = m_MulticastTtl;
  s.maxPacketSize = m_MaxPacketSize;
  s.rtcpFeedback = m_RtcpFeedback;
  s.address = Utf8Text(m_IpAddress);
  s.sessionName = Utf8Text(m_SessionName);
  s.frameRate = m_fFrameRate;
  const quint::FrameSize out = OutputFrameSize();
  s.width = out.width;
  s.height = out.height;
  return s;
}

HRESULT Quintaloom::ProcessPacket(LONG lStreamId, IStreamPacket* pPacket) {
  if (!m_hEngine) m_Calls->create(&m_hEngine);
  if (!m_hEngine) return S_OK;
  if (pPacket) LearnFormat(lStreamId, pPacket);
  if (!m_bConfigured && !m_bRefused && m_bVideoFormatKnown &&
      (m_bAudioFormatKnown || LONG(m_Streams) == quint::kVideoOnly))
    Configure();
  if (!pPacket) return S_OK;
  PictureTimes times{};
  BYTE* data = nullptr;
  LONG length = 0;
  pPacket->get_Time(&times.start, &times.stop);
  pPacket->get_MediaTime(&times.mediaStart, &times.mediaStop);
  pPacket->get_Pointer(&data);
  pPacket->get_ActualDataLength(&length);
  const bool sound = lStreamId == 1 && LONG(m_Streams) != quint::kVideoOnly;
  if (m_llRunOrigin < 0 && (lStreamId == 0 || sound)) m_llRunOrigin = times.start;
  if (lStreamId == 0) VideoPacket(times, data, length);
  else if (sound) AudioPacket(times.start, times.stop, data, length);
  Poll();
  return S_OK;
}

void Quintaloom::LearnFormat(LONG streamId, IStreamPacket* packet) {
  if (streamId == 0 && !m_bVideoFormatKnown) {
    m_bVideoFormatKnown = true;
    CopyFormat(packet, m_VideoFormat, sizeof m_VideoFormat);
    DetectStandard(packet);
  } else if (streamId == 1 && !m_bAudioFormatKnown && LONG(m_Streams) != quint::kVideoOnly) {
    m_bAudioFormatKnown = true;
    CopyFormat(packet, m_AudioFormat, sizeof m_AudioFormat);
  }
}

void Quintaloom::Configure() {
  const quint::EncoderSettings s = Settings();
  const std::string name = quint::ExpandPattern(Utf8Text(m_Path), m_lFileCounter);
  CScopedBstr lastUsed(Kr4Utf8ToUtf16(name).c_str());
  m_LastUsedPath.put_Text(lastUsed);
  const std::string tooLong = quint::NameTooLong(name, s);
  if (!tooLong.empty()) {
    Report(ELT_ERROR, tooLong + "; the encoding does not start");
    m_bRefused = true;
    return;
  }
  const quint::FrameSize in = InputSize(), out{s.width, s.height};
  if (!m_Converter.Prepare(in, out, s.deinterlace != 0))
    Report(ELT_WARNING, "pictures of " + quint::ToText(in) + " cannot be converted to " +
                            quint::ToText(out) + "; their frames are dropped");
  // Only a file of that name goes: a device such as /dev/full is written to, never removed, and
  // a file another run records into is left to it (the engine then refuses it).
  if (s.saveToFile) media::RemoveUnlessHeld(name);
  m_OutputName = s.saveToFile ? name : std::string();
  const MAB_InputFormats inputs = quint::MakeInputFormats(s);
  const MAB_OutputParams output = quint::MakeOutputParams(s, name);
  const MAB_EncodingParams encoding = quint::MakeEncodingParams(s);
  MAB_VideoEncodingParams video{};
  m_Calls->getVideoEncodingParams(m_hEngine, &video);
  quint::ApplyVideoEncoding(s, &video);
  m_Calls->setVideoInputSource(m_hEngine, quint::VideoInputFlags(s), 0);
  m_Calls->setInputFormats(m_hEngine, &inputs, uint32_t(s.streams));
  m_Calls->setOutputParams(m_hEngine, &output);
  m_Calls->setEncodingParams(m_hEngine, &encoding);
  m_Calls->setVideoEncodingParams(m_hEngine, &video);
  MAB_AdvancedOutputParams advanced{};
  m_Calls->getAdvancedOutputParams(m_hEngine, &advanced);
  advanced = quint::MakeAdvancedOutputParams(s);
  m_Calls->setAdvancedOutputParams(m_hEngine, &advanced);
  if (const int32_t code = m_Calls->start(m_hEngine)) {
    EngineFailed("start", code);
    m_bRefused = true;
    return;
  }
  if (s.magnify) {
    const std::string_view scene = quint::MagnifierScene();
    m_Calls->pushBifsCommands(m_hEngine, 0, scene.data(), int32_t(scene.size()));
  }
  m_bConfigured = true;
  if (m_HeldPicture) PushPicture(*m_HeldPicture);
  m_HeldPicture.reset();
  for (const HeldSound& held : m_HeldSound)
    PushSound(held.start, held.stop, held.data.data(), LONG(held.data.size()));
  m_HeldSound.clear();
  m_HeldSoundBytes = 0;
}

void Quintaloom::VideoPacket(const PictureTimes& times, const BYTE* data, LONG length) {
  if (m_bRefused) return;
  // A packet without data stands for periods the board dropped: the last picture pushed, still
  // converted, holds them (m_HeldRepeat).
  if (!data) {
    if (m_bConfigured && m_VideoTime.Started())
      if (const std::optional<int32_t> ms = StampPicture(times)) m_HeldRepeat = ms;
    return;
  }
  m_HeldRepeat.reset();
  // Before the engine starts the converter is made for this picture alone.
  if (!m_bConfigured &&
      !m_Converter.Prepare(InputSize(), OutputFrameSize(), LONG(m_Deinterlace) != 0))
    return;
  if (!m_Converter.Convert(data, length > 0 ? size_t(length) : 0, m_Planar.get())) {
    if (!m_bDropReported)
      Report(ELT_WARNING, "a video frame of " + std::to_string(length) +
                              " bytes does not hold the picture of its format; such frames are "
                              "dropped");
    m_bDropReported = true;
    return;
  }
  if (m_bConfigured) PushPicture(times);
  else m_HeldPicture = times;
}

void Quintaloom::PushPicture(const PictureTimes& times) {
  if (const std::optional<int32_t> ms = StampPicture(times)) PushPictureAt(*ms);
}

std::optional<int32_t> Quintaloom::StampPicture(const PictureTimes& times) {
  // The first picture of a run is pushed.
  const bool first = !m_VideoTime.Started();
  if (first) m_lLastPushedMedia = LONG(times.mediaStart) - LONG(m_ImageDistance);
  // A packet after frames the board dropped spans them too: its picture is their last frame. The
  // run's first picture holds the place of those before it as well, from the run's first frame.
  const LONGLONG frames = std::max<LONGLONG>(times.mediaStop - times.mediaStart, 1);
  const int32_t ms =
      m_VideoTime.Stamp(times.start, times.stop, m_llRunOrigin) +
      (first ? 0 : int32_t((times.stop - times.start) / frames * (frames - 1) / 10000));
  m_llFrameCount += times.mediaStop - times.mediaStart;
  if (times.mediaStart - LONGLONG(m_lLastPushedMedia) >= LONGLONG(LONG(m_ImageDistance))) {
    m_lLastPushedMedia = LONG(times.mediaStart);
    return ms;
  }
  if (m_SkipOrDrop == kDrop) m_VideoTime.Skip(times.stop - times.start);
  return std::nullopt;
}

void Quintaloom::PushPictureAt(int32_t ms) {
  const quint::FrameSize out = OutputFrameSize();
  PushUntilTaken(*m_Calls, m_hEngine, [&] {
    return m_Calls->pushVideoFrame(m_hEngine, ms, m_Planar.get(), out.width * out.height * 3 / 2);
  });
}

void Quintaloom::AudioPacket(LONGLONG start, LONGLONG stop, const BYTE* data, LONG length) {
  if (m_bRefused || !data || length <= 0) return;
  if (m_bConfigured) PushSound(start, stop, data, length);
  else HoldSound(start, stop, data, length);
}

void Quintaloom::HoldSound(LONGLONG start, LONGLONG stop, const BYTE* data, LONG length) {
  const size_t bytes = std::min(size_t(length), quint::kAudioBufferBytes);
  while (!m_HeldSound.empty() && m_HeldSoundBytes + bytes > quint::kAudioBufferBytes) {
    m_HeldSoundBytes -= m_HeldSound.front().data.size();
    m_HeldSound.pop_front();
  }
  m_HeldSound.push_back({start, stop, std::vector<BYTE>(data, data + bytes)});
  m_HeldSoundBytes += bytes;
}

void Quintaloom::PushSound(LONGLONG start, LONGLONG stop, const BYTE* data, LONG length) {
  const int32_t ms = m_AudioTime.Stamp(start, stop, m_llRunOrigin);
  const long factor = m_SkipOrDrop == kDrop ? LONG(m_ImageDistance) : 1;
  const long rateIn = long(Word(m_AudioFormat, quint::kSampleRateAt)) * factor;
  const long rateOut = m_AudioSampleRate;
  size_t bytes = 0;
  if (rateIn == rateOut) {
    bytes = quint::KeptBytes(size_t(length), factor);
    std::memcpy(m_Audio.get(), data, bytes);
  } else {
    bytes = m_Resampler.Resample(reinterpret_cast<const int16_t*>(data), size_t(length), rateIn,
                                 rateOut, m_Audio.get());
  }
  PushUntilTaken(*m_Calls, m_hEngine, [&] {
    return m_Calls->pushAudioSamples(m_hEngine, ms, m_Audio.get(), int32_t(bytes), 0);
  });
}

// The status is not shown anywhere: asking for it is what drives the engine's monitor and its
// still-picture and silence alarms; only a session that failed while it ran is told.
void Quintaloom::Poll() {
  if (m_Calls->getStatus(m_hEngine, &m_Status) == 0 && m_Status.runState == -1)
    EngineFailed("session", m_Status.errorCode);
  m_llLength = m_Calls->getOutputFileSize(m_hEngine);
  m_Length = LONG(uint32_t(m_llLength));
  m_LengthInMB = LONG(m_llLength / 1024 / 1024);
  m_Position = 0;
}
