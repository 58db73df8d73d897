/*
 * Presents an MPEG-4 engine as a component with a list of parameters, agrees on a picture size
 * with its upstream, and starts and stops the engine's runs. A video connection or a changed
 * output resolution first settles the line standard from the upstream's format, then the picture
 * size that depends on it; the time conversions read the same standard. OnStart clears what the
 * last run left and creates an engine if there is none, while OnStop drains and stops it but keeps
 * it for the next run. UnInitialize or the destructor destroys it.
 */
#include "quintaloom/quintaloom.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/scoped_bstr.h"
#include "mab/mab_failure.h"
#include "quintaloom/internal/format_blocks.h"
#include "quintaloom/internal/time_conversions.h"
#include "win32/debug.h"
#include "win32/strings.h"

namespace {

using quint::CopyFormat;
using quint::FrameSize;
using quint::kHeightAt;
using quint::kWidthAt;
using quint::Word;

// One frame at 25 frames/s: 40 ms in 100-ns units.
constexpr LONGLONG kFrameUnits625 = 400000;
// The "Input Resolution" value that lets ProposeOutputSize offer a size upstream; with the 7 set
// at construction nothing is offered.
constexpr LONG kSameAsOutput = 8;
constexpr LONG kMaxLong = 2147483647;
// Only a hung engine takes this long to code what its rings hold at the stop.
constexpr int32_t kCodingLimitMs = 5000;

X_INT Counter(void* owner, const OLECHAR* name) {
  return X_INT(owner, name, nullptr, 0, 0, 0, kMaxLong, 1);
}

X_TEXT Text(void* owner, const OLECHAR* name, const OLECHAR* text) {
  return X_TEXT(owner, name, nullptr, 0, 0, {{0, text}});
}

// The picture sizes of "Output Resolution" at 625 lines, 525 lines with 4x3 pixels and 525
// lines with square pixels.
FrameSize OutputSize(LONG resolution, bool lines525, bool square) {
  struct Row {
    LONG value;
    FrameSize sizes[3];
  };
  static constexpr Row kRows[] = {{0, {{720, 576}, {720, 480}, {640, 480}}},
                                  {2, {{352, 576}, {352, 480}, {320, 480}}},
                                  {3, {{352, 288}, {352, 240}, {320, 240}}},
                                  {4, {{176, 144}, {176, 120}, {160, 120}}}};
  // Square pixels make a difference at 525 lines only; at 625 lines the first column holds for
  // both aspect ratios.
  const int column = !lines525 ? 0 : square ? 2 : 1;
  for (const Row& row : kRows)
    if (row.value == resolution) return row.sizes[column];
  // A value without a row is treated as SIF: 1 at 525 lines with 4x3 pixels gives 352x240.
  return kRows[2].sizes[column];
}

// The width and height of a video format block, when the block holds them.
bool WriteSize(IStreamPacket* packet, FrameSize size) {
  BYTE* format = nullptr;
  LONG formatSize = 0;
  // The one length check, up to the end of the height, covers both writes as long as the width
  // lies before the height in the block.
  if (packet->get_Format(&format) != S_OK || !format ||
      packet->get_FormatSize(&formatSize) != S_OK || size_t(formatSize) < kHeightAt + 4)
    return false;
  const int32_t width = size.width, height = size.height;
  // Writes through the pointer the packet handed out, so the packet itself now carries the new
  // size and can be offered upstream as it is. The block is plain bytes, hence memcpy rather than
  // a cast to int32_t.
  std::memcpy(format + kWidthAt, &width, 4);
  std::memcpy(format + kHeightAt, &height, 4);
  return true;
}

}  // namespace

// Every parameter is listed from construction, so a host can check a configuration against
// the list before it initialises the component; Initialize only widens the resolution lists.
Quintaloom::Quintaloom()
    : m_Planar(new std::uint8_t[quint::FrameConverter::kFrameBytes]()),
      m_Audio(new std::int16_t[quint::kAudioBufferBytes / 2]()),
      m_Streams(Self(), u"Streams", nullptr, 3, 3, {{3, u"Video+Audio"}, {2, u"Video"}}),
      m_KeyFramePeriod(Self(), u"Key Frame Period (sec)", nullptr, 2, 2, 1, 120, 1),
      m_BFramePeriod(Self(), u"B Frame Period (frames)", nullptr, 0, 0, 0, 1, 1),
      m_OutputResolution(Self(), u"Output Resolution", nullptr, 3, 3, {{3, u"SIF"}, {4, u"QSIF"}}),
      m_AspectRatio(Self(), u"Aspect Ratio", nullptr, 0, 0, {{0, u"4x3"}, {1, u"Square"}}),
      m_SpatialFilter(Self(), u"Spatial Filter", nullptr, 0, 0, {{0, u"None"}, {1, u"Active"}}),
      m_VideoBitrate(Self(), u"Video Bitrate", nullptr, 128000, 128000, 16000, 15000000, 1000),
      m_MaxVideoBitrate(Self(), u"Max Video Bitrate", nullptr, 256000, 2568000, 16000, 15000000,
                        1000),
      m_VideoMaxQuantizer(Self(), u"Video Max Quanitizer", nullptr, 20, 20, 10, 30, 1),
      m_AudioBitrate(Self(), u"Audio Bitrate", nullptr, 32000, 32000, 8000, 256000, 8000),
      m_AudioSampleRate(Self(), u"Audio Sample Rate", nullptr, 48000, 48000,
                        {{32000, u"32000"}, {44100, u"44100"}, {48000, u"48000"}}),
      m_RateControl(Self(), u"Rate Control", nullptr, 4, 4,
                    {{1, u"Max Limit"}, {2, u"CBR"}, {3, u"VBR"}, {4, u"CFR"}}),
      m_QuarterPixel(Self(), u"Use Quarter Pixel", 0, 0),
      m_Length(Counter(Self(), u"Length")),
      m_LengthInMB(Counter(Self(), u"Length in MB")),
      m_Position(Counter(Self(), u"Position")),
      m_Path(Text(Self(), u"Path", u"")),
      m_LastUsedPath(Text(Self(), u"Last Used Path", u"")),
      m_ProgressiveDownload(Self(), u"Progressive Download", 0, 0),
      m_Compatibility(Self(), u"Compatibility Flag", 1, 1),
      m_ImageDistance(Self(), u"Image Distance", nullptr, 1, 1, 1, 1048576, 1),
      m_SkipOrDrop(Self(), u"Skip Or Drop", nullptr, 0, 0, {{0, u"Encode Skipped"}, {1, u"Drop"}}),
      m_Deinterlace(Self(), u"Deinterlace", 0, 0),
      m_MagnifyGlass(Self(), u"Magnify Glass", 0, 0),
      m_SaveToFile(Self(), u"Save to File", 1, 1),
      m_FileHinted(Self(), u"File Hinted", 0, 0),
      m_EnableBroadcast(Self(), u"Enable Broadcast", 0, 0),
      m_IpAddress(Text(Self(), u"IP Address", u"224.0.0.1")),
      m_IpPort(Self(), u"IP Port", nullptr, 7000, 7000, 0, kMaxLong, 2),
      m_SessionName(Text(Self(), u"SessionName", u"Channel1")),
      m_MulticastTtl(Self(), u"Multicast TTL", nullptr, 1, 1, 0, 255, 1),
      m_MaxPacketSize(Self(), u"Max Packet Size", nullptr, 1448, 1448, 0, 65536, 1),
      m_RtcpFeedback(Self(), u"RTCP Feedback", 0, 0),
      m_InputResolution(Self(), u"Input Resolution", nullptr, 7, 7, {{7, u"Adaptive"}}) {
  DeclareStreams({0, 1}, {});  // pictures and sound; the engine writes the output
  // These five differ from the others in their access flags alone; they join the same list below.
  for (X_PARAMETER* internal : std::initializer_list<X_PARAMETER*>{
           &m_Length, &m_LengthInMB, &m_Position, &m_Path, &m_LastUsedPath})
    internal->put_AccessFlags(X_TYPE_ACCESS_INTERNAL);
  // The list holds the addresses of members, so a parameter object may be assigned to but must
  // stay where it is while the list is in use.
  for (X_PARAMETER* parameter : std::initializer_list<X_PARAMETER*>{&m_Streams,
                                                                    &m_KeyFramePeriod,
                                                                    &m_BFramePeriod,
                                                                    &m_OutputResolution,
                                                                    &m_AspectRatio,
                                                                    &m_SpatialFilter,
                                                                    &m_VideoBitrate,
                                                                    &m_MaxVideoBitrate,
                                                                    &m_VideoMaxQuantizer,
                                                                    &m_AudioBitrate,
                                                                    &m_AudioSampleRate,
                                                                    &m_RateControl,
                                                                    &m_QuarterPixel,
                                                                    &m_Length,
                                                                    &m_LengthInMB,
                                                                    &m_Position,
                                                                    &m_Path,
                                                                    &m_LastUsedPath,
                                                                    &m_ProgressiveDownload,
                                                                    &m_Compatibility,
                                                                    &m_ImageDistance,
                                                                    &m_SkipOrDrop,
                                                                    &m_Deinterlace,
                                                                    &m_MagnifyGlass,
                                                                    &m_SaveToFile,
                                                                    &m_FileHinted,
                                                                    &m_EnableBroadcast,
                                                                    &m_IpAddress,
                                                                    &m_IpPort,
                                                                    &m_SessionName,
                                                                    &m_MulticastTtl,
                                                                    &m_MaxPacketSize,
                                                                    &m_RtcpFeedback})
    m_Parameters.AddTail(parameter);
}

// An engine left by a component released without UnInitialize goes with it.
Quintaloom::~Quintaloom() {
  if (m_hEngine) m_Calls->destroy(m_hEngine);
  // The list must let go of the parameters here, before the members it points to are destroyed.
  m_Parameters.RemoveAll();
}

// Assigns into the existing members, so the address of the output resolution in the parameter list
// stays good. It has to run before the base class gets the section, which may ask for 0 (FD1) or 2
// (HD1), values that the list from construction lacks.
void Quintaloom::ReplaceResolutionLists() {
  m_OutputResolution = X_ENUM(Self(), u"Output Resolution", nullptr, 3, 3,
                              {{0, u"FD1 (720)"}, {2, u"HD1"}, {3, u"SIF"}, {4, u"QSIF"}});
  m_InputResolution = X_ENUM(Self(), u"Input Resolution", nullptr, kSameAsOutput, kSameAsOutput,
                             {{kSameAsOutput, u"Same as Output"}});
}

STDMETHODIMP Quintaloom::Initialize(IXmlEntry* pSection) {
  ReplaceResolutionLists();
  return IBaseComponentImpl::Initialize(pSection);
}

STDMETHODIMP Quintaloom::ReInitialize(IXmlEntry* pSection) {
  ReplaceResolutionLists();
  return IBaseComponentImpl::ReInitialize(pSection);
}

// The framework stops a running branch first, so the engine closes its output before it goes.
STDMETHODIMP Quintaloom::UnInitialize(IXmlEntry* pSection) {
  // Both mutexes are held across the base class's work and the destruction, so code that takes
  // either one cannot be using the engine while it goes.
  CBothMutexes lock(*this);
  const HRESULT hr = IBaseComponentImpl::UnInitialize(pSection);
  if (m_hEngine) m_Calls->destroy(m_hEngine);
  // A null handle keeps the destructor from destroying the engine a second time and makes a later
  // OnStart create a new one.
  m_hEngine = nullptr;
  return hr;
}

STDMETHODIMP Quintaloom::EndOfStream(LONG) { return E_NOTIMPL; }

// Fed through connections, the component needs one for each stream "Streams" names: the
// engine starts only once it has seen the format of each, so without one the run would end
// with no file. A component fed directly, with no connection, is its caller's to feed.
std::string Quintaloom::MissingInput() {
  bool pictures = false, sound = false;
  // GetNext moves the position on to the next connection and leaves it null after the last, which
  // ends the loop.
  for (POSITION at = m_InputConnections.GetHeadPosition(); at;) {
    const LONG input = m_InputConnections.GetNext(at).lInputStreamId;
    pictures = pictures || input == 0;
    sound = sound || input == 1;
  }
  if (!pictures && !sound) return "";
  // Pictures are required whatever "Streams" says; sound is required unless it says Video. A
  // connection to input 1 alone therefore ends here.
  if (!pictures) return "no connection feeds its pictures (input 0)";
  if (!sound && LONG(m_Streams) != quint::kVideoOnly)
    return "\"Streams\" is Video+Audio, and no connection feeds its sound (input 1)";
  return "";
}

HRESULT Quintaloom::OnStart() {
  // Checked before anything is reset or created, so a refused start leaves the earlier state and
  // engine as they were.
  if (const std::string missing = MissingInput(); !missing.empty()) {
    Report(ELT_ERROR, missing);
    return E_FAIL;
  }
  // The flags that OnNotifyConnect set are cleared as well: a format learned while connecting does
  // not count as seen in this run.
  m_bVideoFormatKnown = m_bAudioFormatKnown = m_bConfigured = false;
  m_bRefused = m_bDropReported = m_bFailureReported = false;
  m_VideoTime.Reset();
  m_AudioTime.Reset();
  m_lLastPushedMedia = -1;
  m_llRunOrigin = -1;
  // Pictures and sound held back in an earlier run must not reach the new output, so they are
  // dropped here.
  m_HeldPicture.reset();
  m_HeldRepeat.reset();
  m_HeldSound.clear();
  m_HeldSoundBytes = 0;
  m_llFrameCount = 0;
  // An engine from an earlier run is used again; OnStop stops it without destroying it.
  if (!m_hEngine) m_Calls->create(&m_hEngine);
  return S_OK;
}

// A file that could not take the end of the recording fails the stop.
HRESULT Quintaloom::OnStop() {
  if (m_hEngine) {
    // The held repeat goes in before the wait below, so that it is coded with the rest. After the
    // stop it would be too late.
    if (m_HeldRepeat) PushPictureAt(*m_HeldRepeat);
    m_HeldRepeat.reset();
    // What the rings still hold was captured: it is coded before the stop, which drops it.
    if (m_bConfigured) m_Calls->waitUntilCoded(m_hEngine, kCodingLimitMs);
    // The stop comes after the wait and before the status query, so a failure while the output is
    // being closed can still show in the status.
    uint32_t duration = 0;
    const int32_t stopped = m_Calls->stop(m_hEngine, &duration);
    // A run state of -1 means the session itself failed, and its error code is reported in
    // preference to the stop's own result. An engine that was not configured in this run reports
    // neither, since it had no output to lose.
    MAB_Status status{};
    if (m_bConfigured && m_Calls->getStatus(m_hEngine, &status) == 0 && status.runState == -1)
      EngineFailed("session", status.errorCode);
    else if (m_bConfigured && stopped) EngineFailed("stop", stopped);
  }
  // Counts every stop, even one without an engine; put_filename sets it back to 0 along with the
  // new pattern.
  ++m_lFileCounter;
  return S_OK;
}

// Format negotiation

void Quintaloom::DetectStandard(IStreamPacket* packet) {
  // Everything starts at 0, so a packet that supplies no media times has an empty span and takes
  // the warning branch below.
  LONGLONG start = 0, stop = 0, mediaStart = 0, mediaStop = 0;
  packet->get_Time(&start, &stop);
  packet->get_MediaTime(&mediaStart, &mediaStop);
  // An empty span would be a division by zero, so the standard found earlier stays in force.
  if (mediaStop == mediaStart) {
    Report(ELT_WARNING, "the video format has no frame span; the line standard's rate is kept");
  } else {
    // Time per frame decides. 800000 units over 2 frames is 400000, so 625 lines; 333667 units
    // over 1 frame is not, so 525 lines. Every other quotient counts as 525 lines too.
    m_lLineStandard = (stop - start) / (mediaStop - mediaStart) == kFrameUnits625
                          ? quint::kLines625
                          : quint::kLines525;
  }
  // Set in both cases, so the rate agrees with the standard even when that was only kept.
  m_fFrameRate = quint::Is525Lines(m_lLineStandard) ? 29.97f : 25.0f;
}

// Asks the upstream what it delivers for input 0. The caller owns the returned packet and must
// release it; null means there is no usable format.
IStreamPacket* Quintaloom::UpstreamFormat(LONG outputStream, IBaseComponent* upstream) {
  KLM_CONNECTION asked = {outputStream, upstream, 0};
  IStreamPacket* packet = nullptr;
  // A packet that comes with any result other than S_OK is released here and not passed on, so
  // callers have just the null case to handle.
  if (upstream->QueryOutputFormat(&asked, &packet) != S_OK && packet) {
    packet->Release();
    packet = nullptr;
  }
  return packet;
}

void Quintaloom::ProposeOutputSize(LONG outputStream, IBaseComponent* upstream,
                                   IStreamPacket* format) {
  // The size follows from the resolution, the line standard and the aspect ratio, so
  // DetectStandard has to run before this method. SIF gives 352x288 at 625 lines and 352x240 at
  // 525 lines with 4x3 pixels.
  LONG width = 352, height = 288;
  get_OutputWidth(&width);
  get_OutputHeight(&height);
  const FrameSize out{int(width), int(height)};
  // The order of the two tests matters: the size is written into the format even when "Input
  // Resolution" then forbids offering it upstream.
  if (!WriteSize(format, out) || m_InputResolution != kSameAsOutput) return;
  KLM_CONNECTION proposal = {outputStream, Self(), 0};
  // The result is not looked at, because the query that follows shows what the upstream really
  // delivers, whether it took the proposal or not.
  upstream->TryOutputFormat(&proposal, format);
  // What the upstream delivers now must be convertible, or its frames will be dropped.
  IStreamPacket* delivered = UpstreamFormat(outputStream, upstream);
  // Without an answer there is nothing to check, and the connection goes on without a warning.
  if (!delivered) return;
  BYTE block[kVideoFormatBytes];
  CopyFormat(delivered, block, sizeof block);
  // The block has its own copy by now, so the packet can go before the sizes are read.
  delivered->Release();
  const FrameSize in{Word(block, kWidthAt), Word(block, kHeightAt)};
  // The plan serves as a yes or no here and is thrown away. For a 352x288 output, pictures of
  // 704x576 have none, because 352 is reached from 720 alone. The connection stands either way;
  // the warning is all that happens.
  if (!quint::PlanConversion(in, out, m_Deinterlace != 0))
    Report(ELT_WARNING, "pictures of " + quint::ToText(in) + " cannot be converted to " +
                            quint::ToText(out) + "; such frames will be dropped");
}

HRESULT Quintaloom::OnNotifyConnect(LONG lInputStream, IBaseComponent* pUpstream,
                                    LONG lOutputStream) {
  // A missing upstream is the one case that fails. Inputs other than 0 and 1 are accepted and
  // ignored, and so is an upstream that has no format to show yet.
  if (!pUpstream) return E_FAIL;
  if (lInputStream != 0 && lInputStream != 1) return S_OK;
  KLM_CONNECTION asked = {lOutputStream, pUpstream, lInputStream};
  IStreamPacket* format = nullptr;
  // The packet decides, not the result: any format handed out is used, unlike in UpstreamFormat.
  pUpstream->QueryOutputFormat(&asked, &format);
  if (!format) return S_OK;
  if (lInputStream == 0) {
    // Copied before ProposeOutputSize writes the wanted size into the same packet; in the other
    // order the stored format would show our size and not the upstream's.
    CopyFormat(format, m_VideoFormat, sizeof m_VideoFormat);
    m_bVideoFormatKnown = true;
    // Must come before the proposal, which picks its size by the line standard: with a stale one,
    // a 525-line source could be asked for 288 lines.
    DetectStandard(format);
    ProposeOutputSize(lOutputStream, pUpstream, format);
  } else {
    CopyFormat(format, m_AudioFormat, sizeof m_AudioFormat);
    m_bAudioFormatKnown = true;
  }
  format->Release();
  return S_OK;
}

// Takes the connection at the head of the list, whatever input it feeds. False means that the list
// is empty or that its head names no component; in the second case the connection has been filled
// in all the same.
bool Quintaloom::FirstInput(KLM_CONNECTION* connection) {
  if (m_InputConnections.IsEmpty()) return false;
  POSITION position = m_InputConnections.GetHeadPosition();
  *connection = m_InputConnections.GetNext(position);
  return connection->pComponent != nullptr;
}

HRESULT Quintaloom::Renegotiate() {
  KLM_CONNECTION connection{};
  // Having no connection is no failure: a resolution set beforehand is used when OnNotifyConnect
  // makes its proposal.
  if (!FirstInput(&connection)) return S_OK;
  IStreamPacket* format = UpstreamFormat(connection.lOutputStreamId, connection.pComponent);
  if (!format) return S_OK;
  // The same order as on connecting, standard first and size second, since the size is looked up
  // by the standard.
  DetectStandard(format);
  ProposeOutputSize(connection.lOutputStreamId, connection.pComponent, format);
  // The packet from UpstreamFormat is ours and is released after the proposal, which still writes
  // to it and passes it on.
  format->Release();
  return S_OK;
}

HRESULT Quintaloom::OnParameterChanged(X_PARAMETER* pOwn, X_PARAMETER* pGiven) {
  // The base class goes first, and a change that it refuses does not reach the upstream.
  const HRESULT hr = IBaseComponentImpl::OnParameterChanged(pOwn, pGiven);
  if (FAILED(hr)) return hr;
  // Hands the parameter its own present value; the purpose of the call is the renegotiation that
  // comes with it.
  if (pOwn == &m_OutputResolution) put_OutputResolution(pOwn->get_Value());
  return hr;
}

// Resolution accessors

HRESULT Quintaloom::get_OutputResolution(LONG* pVal) {
  if (pVal) *pVal = m_OutputResolution;
  return S_OK;
}

HRESULT Quintaloom::put_OutputResolution(LONG newVal) {
  // Stored before renegotiating, because the proposal reads the size back through get_OutputWidth
  // and get_OutputHeight.
  m_OutputResolution = newVal;
  return Renegotiate();
}

// Worked out afresh on each call, so it follows a change of resolution, aspect ratio or line
// standard at once. The height is found in the same way and the two always come from one row and
// column.
HRESULT Quintaloom::get_OutputWidth(LONG* pVal) {
  if (pVal)
    *pVal = OutputSize(m_OutputResolution, quint::Is525Lines(m_lLineStandard), m_AspectRatio == 1)
                .width;
  return S_OK;
}

HRESULT Quintaloom::get_OutputHeight(LONG* pVal) {
  if (pVal)
    *pVal = OutputSize(m_OutputResolution, quint::Is525Lines(m_lLineStandard), m_AspectRatio == 1)
                .height;
  return S_OK;
}

HRESULT Quintaloom::put_InputResolution(LONG newVal) {
  // Takes effect at the next proposal; unlike the output resolution, it starts no renegotiation
  // itself.
  m_InputResolution = newVal;
  return S_OK;
}

HRESULT Quintaloom::get_InputWidth(LONG* pVal) { return UpstreamSize(pVal, 720, kWidthAt); }

HRESULT Quintaloom::get_InputHeight(LONG* pVal) { return UpstreamSize(pVal, 576, kHeightAt); }

// Reads one number, at byte offset `at`, from the format that the first connection delivers now,
// not from the format stored when it was made.
HRESULT Quintaloom::UpstreamSize(LONG* pVal, LONG fallback, size_t at) {
  // Written first so that it stands on every early return: without a connection the caller gets
  // E_FAIL and still finds 720 or 576, and without a format it gets the same number with S_OK.
  if (pVal) *pVal = fallback;
  KLM_CONNECTION connection{};
  if (!FirstInput(&connection)) return E_FAIL;
  IStreamPacket* format = UpstreamFormat(connection.lOutputStreamId, connection.pComponent);
  if (!format) return S_OK;
  BYTE block[kVideoFormatBytes];
  // The fallback also stays when the format block cannot be copied.
  if (CopyFormat(format, block, sizeof block) && pVal) *pVal = Word(block, at);
  format->Release();
  return S_OK;
}

// IMindlessFileWriter

STDMETHODIMP Quintaloom::get_filename(BSTR* pVal) {
  if (!pVal) return E_FAIL;
  // The same mutex as in put_filename, so the path is not read while it is being replaced.
  CMutexLock lock(m_Mutex1);
  return m_Path.get_Text(pVal) < 0 ? E_FAIL : S_OK;
}

// Takes the first mutex: a packet's configuration may be reading the pattern. The new pattern
// is used from the next start.
STDMETHODIMP Quintaloom::put_filename(BSTR newVal) {
  CMutexLock lock(m_Mutex1);
  // Serves twice: as the path when the caller passes null, and to clear the last used path below.
  CScopedBstr empty(u"");
  m_Path.put_Text(newVal ? newVal : static_cast<BSTR>(empty));
  // Numbering starts again with the new pattern, and the path used last no longer belongs to it.
  m_lFileCounter = 0;
  m_LastUsedPath.put_Text(empty);
  return S_OK;
}

STDMETHODIMP Quintaloom::get_Length(LONGLONG* pVal) {
  if (!pVal) return E_FAIL;
  *pVal = m_llLength;
  return S_OK;
}

STDMETHODIMP Quintaloom::get_Position(LONGLONG* pVal) {
  if (!pVal) return E_FAIL;
  *pVal = 0;
  return S_OK;
}

STDMETHODIMP Quintaloom::put_Position(LONGLONG) { return E_NOTIMPL; }

// IAuxTime

STDMETHODIMP Quintaloom::FramesToMilliseconds(LONGLONG frames, LONGLONG* ms) {
  *ms = quint::FramesToMilliseconds(m_lLineStandard, frames);
  return S_OK;
}

STDMETHODIMP Quintaloom::MillisecondsToFrames(LONGLONG ms, LONGLONG* frames) {
  *frames = quint::MillisecondsToFrames(m_lLineStandard, ms);
  return S_OK;
}

// Uses the line standard found last, so the same count can give another code after a new
// connection: 1800 frames are 00:01:12:00 at 625 lines and 00:01:00:02 at 525.
STDMETHODIMP Quintaloom::FramesToTimeCode(LONGLONG frames, LONGLONG* timeCode) {
  *timeCode = quint::FramesToTimeCode(m_lLineStandard, frames);
  return S_OK;
}

STDMETHODIMP Quintaloom::TimeCodeToFrames(LONGLONG timeCode, LONGLONG* frames) {
  *frames = quint::TimeCodeToFrames(m_lLineStandard, timeCode);
  return S_OK;
}

void Quintaloom::EngineFailed(const char* step, int32_t code) {
  // One failure tends to bring others after it, so the first one in a run is reported and the rest
  // are ignored until OnStart clears the flag.
  if (m_bFailureReported) return;
  m_bFailureReported = true;
  const std::string engine = "the MPEG-4 engine's " + mab_failure::EngineMessage(step, code);
  // A text about the file is looked for only when the output has a name and the code is one of the
  // file failures; otherwise it stays empty and the engine's own message is reported.
  const std::string problem = !m_OutputName.empty() && mab_failure::IsFileFailure(code)
                                  ? mab_failure::MovieProblem(m_OutputName)
                                  : std::string();
  // When the report is about the file, it leaves out the engine's step and code, so these go to
  // the debug output here.
  if (!problem.empty()) OutputDebugStringA(("--- Quintaloom: " + engine + "\n").c_str());
  Report(ELT_ERROR, problem.empty() ? engine : "cannot write " + m_OutputName + ": " + problem);
}

void Quintaloom::Report(LONG type, const std::string& text) {
  // Errors are logged with high priority and E_FAIL, everything else with normal priority and
  // S_OK. The text is UTF-8 and is converted for the log, while the debug output takes it as it
  // is.
  LogEvent(Kr4Utf8ToUtf16(text), type, type == ELT_ERROR ? ELP_HIGH : ELP_NORMAL,
           type == ELT_ERROR ? E_FAIL : S_OK, 0);
  OutputDebugStringA(("--- Quintaloom: " + text + "\n").c_str());
}
