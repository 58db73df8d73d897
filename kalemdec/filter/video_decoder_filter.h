// The MPEG video decoder filter: MPEG-1/2 video in, pictures in one of seven YUV and RGB
// formats out, decoded by the decoder interface object and converted by the colour
// converter within Receive. Settings live in registry values of the filter's class key
// and behind IMpegVideoDecoderSettings.
#pragma once

#include <atomic>
#include <cstdint>

#include "dshow/dshow.h"
#include "kalemdec/converter/color_converter.h"
#include "kalemdec/decoder/mpeg_video_decoder.h"
#include "kalemdec/filter/decoder_settings.h"
#include "kalemdec/filter/output_formats.h"

namespace kalemdec {

// The registry values read at construction, in their order.
enum Setting {
  // Nonzero lets OutputSize double the short side of half-size RGB pictures; YUV output keeps the
  // coded size.
  kHalfToFull,
  kDisplayFlag,
  kDropFlag,
  // Read through DecType(); workingTypes_ starts from it.
  kPictureTypes,
  kOutputOrder,
  kFrameStoreKind,
  kBufferingMode,
  kIgnoreQuality,
  // A format index as FormatByIndex takes it; 0 means no preference and lets desktopFormat_
  // decide.
  kPreferredFormat,
  // Must stay last: it sizes settings_ and the table of registry names, and bounds the loops that
  // load and save them.
  kSettingCount
};

// A transform filter that also hands out its settings interface and its list of property pages.
// The base class supplies the pins and the filter and receive locks. One decoder and one converter
// serve both connecting and streaming, so what CheckInputType learns is still there when output
// types are built.
class MpegVideoDecoderFilter : public CTransformFilter,
                               public IMpegVideoDecoderSettings,
                               public ISpecifyPropertyPages {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr);
  ~MpegVideoDecoderFilter() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
  STDMETHODIMP GetPages(CAUUID* pages) override;

  // Connection and types.
  HRESULT CheckInputType(const CMediaType* in) override;
  // Ignores the input type and judges the output against the sequence header the decoder holds,
  // failing when there is none.
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  // A position past the known formats ends the list with VFW_S_NO_MORE_ITEMS; a negative one is an
  // error.
  HRESULT GetMediaType(int position, CMediaType* type) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* type) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  // Losing the input also sets the rate back to 1.0.
  HRESULT BreakConnect(PIN_DIRECTION direction) override;

  // Streaming.
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  HRESULT AlterQuality(Quality quality) override;

  // IMpegVideoDecoderSettings.
  STDMETHODIMP GetSequenceHeaderInfo(DWORD* streamKind, DWORD* horizontalSizeValue,
                                     DWORD* verticalSizeValue, DWORD* horizontalSize,
                                     DWORD* verticalSize, DWORD* aspectRatio, DWORD* frameRateCode,
                                     DWORD* bitRateValue, DWORD* vbvBufferSize, DWORD* constrained,
                                     DWORD* loadIntraMatrix, DWORD* loadNonIntraMatrix) override;
  STDMETHODIMP GetSequenceExtensionInfo(DWORD* profileAndLevel, DWORD* progressiveSequence,
                                        DWORD* chromaFormat, DWORD* horizontalSizeExtension,
                                        DWORD* verticalSizeExtension, DWORD* bitRateExtension,
                                        DWORD* markerBit, DWORD* vbvBufferSizeExtension,
                                        DWORD* lowDelay, DWORD* frameRateN,
                                        DWORD* frameRateD) override;
  STDMETHODIMP GetDecoderSettings(DWORD* halfToFull, DWORD* dropFlag, DWORD* displayFlag,
                                  DWORD* pictureTypes, DWORD* outputOrder, DWORD* frameStoreKind,
                                  DWORD* preferredFormat, DWORD* ignoreQuality, LONG* brightness,
                                  LONG* contrast) override;
  STDMETHODIMP SetDecoderSettings(DWORD halfToFull, DWORD dropFlag, DWORD displayFlag,
                                  DWORD pictureTypes, DWORD outputOrder, DWORD frameStoreKind,
                                  DWORD preferredFormat, DWORD ignoreQuality, LONG brightness,
                                  LONG contrast) override;
  STDMETHODIMP GetOutputFormatInfo(DWORD* formatIndex, DWORD* interlaceMode, LONGLONG* delivered,
                                   LONGLONG* dropped, DWORD* running) override;
  STDMETHODIMP GetFormatSettings(DWORD* rgb555, DWORD* rgb565, DWORD* rgb24, DWORD* rgb32,
                                 DWORD* yv12, DWORD* uyvy, DWORD* yuy2) override;
  STDMETHODIMP SetFormatSettings(DWORD rgb555, DWORD rgb565, DWORD rgb24, DWORD rgb32, DWORD yv12,
                                 DWORD uyvy, DWORD yuy2) override;

 private:
  MpegVideoDecoderFilter(IUnknown* outer, HRESULT* phr);

  // Connection helpers.
  void ApplyDecoderSettings();
  // Returns S_FALSE for a subtype or format block it does not know and for a destination the
  // converter refuses, E_FAIL when no sequence header has been decoded.
  HRESULT SetOutputType(const CMediaType* type);
  // Returns false and leaves width and height untouched while the decoder has no sequence header.
  bool OutputSize(const GUID& subtype, LONG* width, LONG* height) const;
  HRESULT BuildFormatType(int index, CMediaType* type) const;
  void ProbeInterlaceModes();
  HRESULT ReconnectOutput(const CMediaType* type);

  // Streaming helpers.
  HRESULT FeedSample(IMediaSample* sample);
  void DeliverReady(HRESULT* last, bool whileStopped);
  HRESULT DeliverPicture();
  HRESULT ConvertAndDeliver(const kalem::PictureDescriptor* picture, int64_t number, uint32_t last,
                            REFERENCE_TIME start, REFERENCE_TIME stop);
  HRESULT GetOutputSample(IMediaSample** sample, BYTE** buffer);
  HRESULT RefreshSource();
  void AdjustPictureTypes();
  void StampPicture(REFERENCE_TIME pictureTime, REFERENCE_TIME* start, REFERENCE_TIME* stop);
  REFERENCE_TIME FrameDuration() const;
  void ResetDelivery();
  // The picture types as configured, whatever workingTypes_ holds at the moment.
  uint32_t DecType() const { return settings_[kPictureTypes].load(); }
  // False for a rate of 0 as well as for negative rates.
  bool RatePositive() const { return rate_.load() > 0; }

  // Registry values; the settings interface writes them while streaming reads them.
  std::atomic<uint32_t> settings_[kSettingCount];
  // The copy the destructor writes back to the registry, one value for each format slot.
  std::atomic<uint32_t> formatWorking_[kFormatCount];
  // The copy BuildFormatType reads: bits 4 to 7 of a slot's value give the interlace mode for
  // pictures that are not progressive.
  std::atomic<uint32_t> formatRead_[kFormatCount];
  // The format index offered first when kPreferredFormat is 0.
  int desktopFormat_;
  std::atomic<int32_t> brightness_{0}, contrast_{0};
  std::atomic<int32_t> lateness_{0};
  // Set back to DecType() at every StartStreaming, so a change made during one run does not carry
  // into the next.
  std::atomic<uint32_t> workingTypes_{0};
  // Derived from the frame rate code of the header checked last in CheckInputType.
  std::atomic<int64_t> timePerFrame_{0};
  std::atomic<double> rate_{1.0};
  // Both count from the start of the current run, as StartStreaming clears them.
  std::atomic<int64_t> delivered_{0}, dropped_{0};

  // Streaming state, under the receive lock.
  kalem::DecoderInputRecord record_;
  bool discontinuityPending_ = false;
  REFERENCE_TIME timeBase_ = 0, timeOffset_ = 0, currentOutputTime_ = 0;
  // Both begin at the largest 64-bit time, so no time compares as later until a real end is set.
  REFERENCE_TIME segmentEnd_ = 0x7FFFFFFFFFFFFFFFLL, segmentLength_ = 0x7FFFFFFFFFFFFFFFLL;
  // Taken from the output pin's current type in StartStreaming, so it reflects the type agreed
  // before the run.
  LONG outputSampleSize_ = 0;
  // The coded size from the sequence header, the same numbers the converter receives as its source
  // size.
  int32_t sourceWidth_ = 0, sourceHeight_ = 0;

  // Created in the constructor and destroyed in the destructor, like converter_. If creation
  // fails, the constructor reports E_OUTOFMEMORY and stops before any setting is passed on.
  kalem::MpegVideoDecoder* decoder_ = nullptr;
  kalem::IColorConverter* converter_ = nullptr;
  CCritSec settingsLock_;
};

}  // namespace kalemdec
