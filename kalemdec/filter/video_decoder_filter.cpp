/*
 * Negotiates the filter's connections and carries its settings between the registry and the
 * decoder. CheckInputType decodes the sequence header found in the input type, and the header
 * facts the decoder then holds shape the offered output types and the size check. SetOutputType
 * sets up the converter from the chosen type, and DecideBufferSize asks the converter how large a
 * picture is. An input type must therefore be checked before output types can be built, and an
 * output type set before buffers are sized.
 */
#include "kalemdec/filter/video_decoder_filter.h"

#include <cstdlib>
#include <new>
#include <vector>

#include "com/task_memory.h"
#include "dshow/registry_dword.h"

namespace kalemdec {
namespace {

const char kRegistryKey[] = "CLSID\\{B5870621-B034-11D4-ACA3-002078E12CD1}\\InprocServer32";

struct SettingValue {
  const char* name;
  DWORD defaultValue;
  bool writtenBack;
};
// Indexed by the Setting enum, so the entries must keep its order: entry 4, DEC_ORDER, lands in
// settings_[kOutputOrder]. The destructor saves the entries marked true; the others are read at
// construction and left alone in the registry.
const SettingValue kSettingValues[kSettingCount] = {
    {"HD1_TRANS", 0, true}, {"DISPLAY_FLAG", 0, true},  {"DROP_FLAG", 0, true},
    {"DEC_TYPE", 0, false}, {"DEC_ORDER", 0, false},    {"DEC_PRIORITY", 1, false},
    {"DEC_MODE", 1, false}, {"IGNORE_Q_MSG", 0, false}, {"OUT_PRIORITY_FORMAT", 1, true},
};

// Our desktop is one 32-bit framebuffer, so its default is RGB32 (RGB565 on any other depth).
int DesktopDefaultFormat() {
  constexpr int kDesktopBitsPerPixel = 32;
  // These are indexes for FormatByIndex; with the depth fixed at 32 the result is 6.
  return kDesktopBitsPerPixel == 32 ? 6 : 4;
}

// Maps the sequence extension's chroma format to the converter's source code. Anything but 2 and
// 3, so 1 (4:2:0) as well, becomes YV12.
uint32_t SourceCode(uint32_t chromaFormat) {
  return chromaFormat == 2   ? kalem::CF_YUV422P
         : chromaFormat == 3 ? kalem::CF_YUV444P
                             : kalem::CF_YV12;
}

// The sequence header bytes of an MPEG-1 or MPEG-2 video format block; sizes are checked
// before the header count is read and added in 64 bits.
bool SequenceHeaderBytes(const CMediaType& type, const BYTE** bytes, ULONG* length) {
  const bool mpeg2 = *type.FormatType() == FORMAT_MPEG2Video;
  const size_t offset = mpeg2 ? offsetof(MPEG2VIDEOINFO, dwSequenceHeader)
                              : offsetof(MPEG1VIDEOINFO, bSequenceHeader);
  // Both blocks keep cbSequenceHeader in front of the header bytes, so a block that reaches the
  // offset also holds the count read next.
  if (type.Format() == nullptr || type.FormatLength() < offset) return false;
  const DWORD count =
      mpeg2 ? reinterpret_cast<const MPEG2VIDEOINFO*>(type.Format())->cbSequenceHeader
            : reinterpret_cast<const MPEG1VIDEOINFO*>(type.Format())->cbSequenceHeader;
  // A count near 4294967295 would wrap in a 32-bit sum and pass this test; the 64-bit sum keeps it
  // too large.
  if (uint64_t{offset} + count > type.FormatLength()) return false;
  *bytes = type.Format() + offset;
  *length = count;
  return true;
}

// An MPEG-2 format block may come as plain video or as PES, but must have the MPEG-2 subtype. Any
// other format type lands in the second test, so CheckInputType has to rule out foreign format
// types first.
bool AcceptedVideoType(const CMediaType& type) {
  const GUID& major = *type.Type();
  const GUID& sub = *type.Subtype();
  if (*type.FormatType() == FORMAT_MPEG2Video) {
    return (major == MEDIATYPE_Video || major == MEDIATYPE_MPEG2_PES) &&
           sub == MEDIASUBTYPE_MPEG2_VIDEO;
  }
  return major == MEDIATYPE_Video &&
         (sub == MEDIASUBTYPE_MPEG1Packet || sub == MEDIASUBTYPE_MPEG1Payload ||
          sub == MEDIASUBTYPE_MPEG2_VIDEO);
}

}  // namespace

// The constructor reports its own failures through phr and the object is still returned, so the
// caller has to look at both the pointer and phr.
CUnknown* MpegVideoDecoderFilter::CreateInstance(IUnknown* outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) MpegVideoDecoderFilter(outer, phr);
  if (filter == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
  return filter;
}

MpegVideoDecoderFilter::MpegVideoDecoderFilter(IUnknown* outer, HRESULT* phr)
    : CTransformFilter("KALEM MPEG Video decoder", outer, CLSID_KalemMpegVideoDecoder) {
  // Settings are loaded before the decoder is created because ApplyDecoderSettings, further down,
  // passes them on to it.
  for (int i = 0; i < kSettingCount; ++i) {
    settings_[i] =
        GetRegistryDword(kRegistryKey, kSettingValues[i].name, kSettingValues[i].defaultValue);
  }
  for (int slot = 0; slot < kFormatCount; ++slot) {
    // Both copies start out equal. BuildFormatType reads formatRead_, while the destructor saves
    // formatWorking_.
    formatRead_[slot] = formatWorking_[slot] =
        GetRegistryDword(kRegistryKey, kFormatValueNames[slot], 0);
  }
  desktopFormat_ = DesktopDefaultFormat();
  workingTypes_ = DecType();
  record_.time.start = -1;
  if (!kalem::CreateMpegVideoDecoder(&decoder_) || !kalem::CreateColorConverter(&converter_)) {
    if (phr != nullptr) *phr = E_OUTOFMEMORY;
    return;
  }
  ApplyDecoderSettings();
  GetPin(0);  // the pins exist from the start
}

MpegVideoDecoderFilter::~MpegVideoDecoderFilter() {
  for (int i = 0; i < kSettingCount; ++i) {
    if (kSettingValues[i].writtenBack) {
      SetRegistryDword(kRegistryKey, kSettingValues[i].name, settings_[i]);
    }
  }
  for (int slot = 0; slot < kFormatCount; ++slot) {
    SetRegistryDword(kRegistryKey, kFormatValueNames[slot], formatWorking_[slot]);
  }
  kalem::DestroyMpegVideoDecoder(&decoder_);
  kalem::DestroyColorConverter(&converter_);
}

STDMETHODIMP MpegVideoDecoderFilter::NonDelegatingQueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IMpegVideoDecoderSettings) {
    // The cast picks one interface base; several bases derive from IUnknown, and the pointer
    // handed out must belong to the interface that was asked for.
    return GetInterface(static_cast<IMpegVideoDecoderSettings*>(this), object);
  }
  if (iid == IID_ISpecifyPropertyPages) {
    return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  }
  return CTransformFilter::NonDelegatingQueryInterface(iid, object);
}

// The page list is allocated with CoTaskMemAlloc because the caller frees it under COM rules. On
// failure the count goes back to 0, so it never promises elements behind a null pointer.
STDMETHODIMP MpegVideoDecoderFilter::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  pages->cElems = 3;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(3 * sizeof(GUID)));
  if (pages->pElems == nullptr) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_KalemDecoderInfoPage;
  pages->pElems[1] = CLSID_KalemDecoderSourceInfoPage;
  pages->pElems[2] = CLSID_KalemDecoderParametersPage;
  return S_OK;
}

// Runs at construction and again when the input is disconnected, after the core has been released.
// It passes the configured picture types, not workingTypes_.
void MpegVideoDecoderFilter::ApplyDecoderSettings() {
  decoder_->SetBufferingMode(settings_[kBufferingMode]);
  decoder_->SetPictureTypes(DecType());
  decoder_->SetFrameStoreKind(settings_[kFrameStoreKind]);
  decoder_->SetOutputOrder(settings_[kOutputOrder]);
  decoder_->SetDropMode(settings_[kDropFlag]);
}

// Checks an input type by decoding its header, so a call also changes state: the decoder's
// sequence facts, timePerFrame_, the source size and the converter's source format follow the type
// checked last. An MPEG-1 video stream type is the exception: it is accepted without a format
// block and leaves all of these as they were.
HRESULT MpegVideoDecoderFilter::CheckInputType(const CMediaType* in) {
  if (*in->Type() == MEDIATYPE_Stream && *in->Subtype() == MEDIASUBTYPE_MPEG1Video) {
    return in->FormatLength() == 0 ? S_OK : S_FALSE;
  }
  const GUID& format = *in->FormatType();
  if (format != FORMAT_MPEG2Video && format != FORMAT_MPEGVideo) return E_INVALIDARG;
  const BYTE* header = nullptr;
  ULONG length = 0;
  if (!AcceptedVideoType(*in) || !SequenceHeaderBytes(*in, &header, &length)) return E_INVALIDARG;
  // An end code after the header closes its last extension, which the core parses only
  // once the next start code shows where it ends.
  std::vector<BYTE> closed(header, header + length);
  closed.insert(closed.end(), {0x00, 0x00, 0x01, 0xB7});
  record_.data = closed.data();
  record_.length = static_cast<uint32_t>(closed.size());
  uint32_t consumed = 0;
  if (decoder_->Decode(&record_, &consumed, 0) != kalem::kDecS_OK) return E_INVALIDARG;
  // Decoding starts afresh for the real stream, yet the sequence facts are fetched below, so the
  // reset has to leave them readable.
  decoder_->ResetDecoding();
  const kalem::SequenceHeaderInfo* sequence = nullptr;
  const kalem::SequenceExtensionInfo* extension = nullptr;
  if (decoder_->GetSequenceHeaderInfo(&sequence) != kalem::kDecS_OK ||
      decoder_->GetSequenceExtensionInfo(&extension) != kalem::kDecS_OK) {
    return E_INVALIDARG;
  }
  timePerFrame_ = TimePerFrame(sequence->frameRateCode);
  sourceWidth_ = static_cast<int32_t>(sequence->horizontalSize);
  sourceHeight_ = static_cast<int32_t>(sequence->verticalSize);
  return converter_->SetSourceFormat(SourceCode(extension->chromaFormat), sourceWidth_,
                                     sourceHeight_, 0, 0, 0) == 0
             ? S_OK
             : S_FALSE;
}

// Gives the picture size for a subtype, which is the coded size unless half-to-full is on and the
// format is RGB. Then 720x288 becomes 720x576 and 352x576 becomes 704x576, while 352x288 matches
// neither rule and stays. At most one rule applies, as their widths differ.
bool MpegVideoDecoderFilter::OutputSize(const GUID& subtype, LONG* width, LONG* height) const {
  const kalem::SequenceHeaderInfo* sequence = nullptr;
  if (decoder_->GetSequenceHeaderInfo(&sequence) != kalem::kDecS_OK) return false;
  *width = static_cast<LONG>(sequence->horizontalSize);
  *height = static_cast<LONG>(sequence->verticalSize);
  const OutputFormat* format = FormatByIndex(FormatIndexOf(subtype));
  if (format == nullptr || !format->rgb || settings_[kHalfToFull] == 0) return true;
  if ((*width == 704 || *width == 720) && (*height == 288 || *height == 240)) *height *= 2;
  if ((*width == 352 || *width == 360) && (*height == 576 || *height == 480)) *width *= 2;
  return true;
}

// Accepts an output type only if its bitmap has the size OutputSize gives and its target starts at
// 0,0. The format length is checked before the block is cast, since the fields read below lie
// inside the fixed header.
HRESULT MpegVideoDecoderFilter::CheckTransform(const CMediaType*, const CMediaType* out) {
  LONG width = 0, height = 0;
  if (!OutputSize(*out->Subtype(), &width, &height)) return E_FAIL;
  if (*out->Type() != MEDIATYPE_Video) return VFW_E_TYPE_NOT_ACCEPTED;
  const bool info = *out->FormatType() == FORMAT_VideoInfo;
  const bool info2 = *out->FormatType() == FORMAT_VideoInfo2;
  if ((!info && !info2) ||
      out->FormatLength() < (info ? sizeof(VIDEOINFOHEADER) : sizeof(VIDEOINFOHEADER2))) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const RECT& target = info ? reinterpret_cast<const VIDEOINFOHEADER*>(out->Format())->rcTarget
                            : reinterpret_cast<const VIDEOINFOHEADER2*>(out->Format())->rcTarget;
  const BITMAPINFOHEADER& bitmap =
      info ? reinterpret_cast<const VIDEOINFOHEADER*>(out->Format())->bmiHeader
           : reinterpret_cast<const VIDEOINFOHEADER2*>(out->Format())->bmiHeader;
  // Height is compared without its sign, so top-down and bottom-up bitmaps both pass.
  if (target.left != 0 || target.top != 0 || bitmap.biWidth != width ||
      std::labs(bitmap.biHeight) != height) {
    return E_FAIL;
  }
  return S_OK;
}

// Gathers size, timing, aspect and interlacing from the decoder's sequence facts and leaves the
// type itself to BuildOutputType. It fails until a header has been decoded.
HRESULT MpegVideoDecoderFilter::BuildFormatType(int index, CMediaType* type) const {
  const OutputFormat* format = FormatByIndex(index);
  const kalem::SequenceHeaderInfo* sequence = nullptr;
  const kalem::SequenceExtensionInfo* extension = nullptr;
  if (format == nullptr || decoder_->GetSequenceHeaderInfo(&sequence) != kalem::kDecS_OK ||
      decoder_->GetSequenceExtensionInfo(&extension) != kalem::kDecS_OK) {
    return E_FAIL;
  }
  OutputShape shape;
  OutputSize(*format->subtype, &shape.width, &shape.height);
  shape.timePerFrame = TimePerFrame(sequence->frameRateCode);
  shape.verticalSize = sequence->verticalSize;
  // Fewer than 480 lines counts as progressive whatever the flag says, so a 352x288 picture gets
  // interlace mode 0. A 576-line one without the flag takes bits 4 to 7 of its format's setting:
  // 0x20 gives mode 2.
  const bool progressive = extension->progressiveSequence != 0 || sequence->verticalSize < 480;
  shape.interlaceMode = progressive ? 0 : (formatRead_[format->slot] >> 4) & 15;
  SequenceAspect(sequence->streamKind, sequence->aspectRatioInformation, sequence->horizontalSize,
                 sequence->verticalSize, &shape.aspectX, &shape.aspectY);
  return BuildOutputType(*format, shape, type);
}

// Position 0 is the preferred format, or the desktop's if none is set; from 1 on, the position is
// itself the format index. The format offered first therefore turns up again at its own index.
HRESULT MpegVideoDecoderFilter::GetMediaType(int position, CMediaType* type) {
  if (position < 0) return E_INVALIDARG;
  const uint32_t preferred = settings_[kPreferredFormat];
  const int index = position > 0     ? position
                    : preferred != 0 ? static_cast<int>(preferred)
                                     : desktopFormat_;
  if (FormatByIndex(index) == nullptr) return VFW_S_NO_MORE_ITEMS;
  return BuildFormatType(index, type);
}

HRESULT MpegVideoDecoderFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* type) {
  // Nothing is left to do for the input, because CheckInputType has already set the converter's
  // source.
  return direction == PINDIR_INPUT ? S_OK : SetOutputType(type);
}

HRESULT MpegVideoDecoderFilter::SetOutputType(const CMediaType* type) {
  const kalem::SequenceHeaderInfo* sequence = nullptr;
  if (decoder_->GetSequenceHeaderInfo(&sequence) != kalem::kDecS_OK) return E_FAIL;
  const BITMAPINFOHEADER* bitmap = OutputBitmapHeader(*type);
  const OutputFormat* format = FormatByIndex(FormatIndexOf(*type->Subtype()));
  if (bitmap == nullptr || format == nullptr) return S_FALSE;
  // RGB heights change sign: a bottom-up bitmap of +576 goes to the converter as -576, a top-down
  // one of -576 as +576. YUV heights go in positive either way.
  const int32_t height = format->rgb ? -bitmap->biHeight : std::abs(bitmap->biHeight);
  return converter_->SetDestinationFormat(format->converterCode, bitmap->biWidth, height, 0, 0,
                                          0) == 0
             ? S_OK
             : S_FALSE;
}

// Asks for one buffer of the converter's destination size, so SetOutputType must have run for the
// size to match the agreed type.
HRESULT MpegVideoDecoderFilter::DecideBufferSize(IMemAllocator* allocator,
                                                 ALLOCATOR_PROPERTIES* request) {
  uint32_t size = 0;
  converter_->GetDestinationSize(&size);
  request->cBuffers = 1;
  request->cbBuffer = static_cast<LONG>(size);
  request->cbAlign = 1;
  request->cbPrefix = 0;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties may succeed and still grant less than was asked, so the granted values are
  // compared as well.
  if (actual.cbBuffer < request->cbBuffer || actual.cBuffers < request->cBuffers) {
    return E_INVALIDARG;
  }
  // One sample taken at once picks up a format the downstream filter attaches.
  if (FAILED(allocator->Commit())) return 1;
  IMediaSample* sample = nullptr;
  if (FAILED(allocator->GetBuffer(&sample, nullptr, nullptr, 0))) return 8;
  AM_MEDIA_TYPE* attached = nullptr;
  if (sample->GetMediaType(&attached) == S_OK && attached != nullptr) {
    // The type is copied before use, and DeleteMediaType then frees the block that GetMediaType
    // allocated for the caller.
    const CMediaType changed(*attached);
    m_pOutput->SetMediaType(&changed);
    DeleteMediaType(attached);
  }
  // With a single buffer requested, holding on to this sample could leave the next GetBuffer
  // waiting.
  sample->Release();
  return S_OK;
}

// Starts each run from the configured picture types, with no lateness and with both picture
// counters at 0.
HRESULT MpegVideoDecoderFilter::StartStreaming() {
  CAutoLock lock(&m_csFilter);
  outputSampleSize_ = static_cast<LONG>(m_pOutput->CurrentMediaType().GetSampleSize());
  lateness_ = 0;
  workingTypes_ = DecType();
  ResetDelivery();
  delivered_ = 0;
  dropped_ = 0;
  return S_OK;
}

HRESULT MpegVideoDecoderFilter::StopStreaming() {
  CAutoLock lock(&m_csFilter);
  // Receive runs under this lock, so taking it waits for a sample in progress before the delivery
  // state is cleared. The filter lock comes first; the reverse order elsewhere could deadlock.
  CAutoLock receiving(&m_csReceive);
  ResetDelivery();
  return S_OK;
}

HRESULT MpegVideoDecoderFilter::BreakConnect(PIN_DIRECTION direction) {
  CAutoLock receiving(&m_csReceive);
  // Only losing the input drops the decoder core and the converter's setup. When the output alone
  // is disconnected, the sequence facts stay, so new output types can still be built.
  if (direction == PINDIR_INPUT) {
    ResetDelivery();
    converter_->Reset();
    decoder_->ReleaseCore();
    ApplyDecoderSettings();
    rate_ = 1.0;
  }
  return CTransformFilter::BreakConnect(direction);
}

}  // namespace kalemdec
