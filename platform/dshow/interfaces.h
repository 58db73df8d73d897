// The interfaces of the filter layer, in their slot orders, with their IIDs.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "dshow/types.h"

// The interfaces refer to one another in their signatures, so these names come first. A pointer to
// an incomplete struct is enough there.
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IReferenceClock;
struct IMemAllocator;
struct IMediaSample;

// Components find each other by comparing these values at run time. One changed digit still
// compiles, but QueryInterface then fails between parts built with different values.
DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55,
            0x59, 0x5A);
DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(IID_IQualityControl, 0x56A868A5, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IAsyncReader, 0x56A868AA, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMediaPosition, 0x56A868B2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF,
            0x60);
DEFINE_GUID(IID_IMediaSample2, 0x36B73884, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF,
            0x60);
DEFINE_GUID(IID_IAMOpenProgress, 0x8E1C39A1, 0xDE53, 0x11CF, 0xAA, 0x63, 0x00, 0x80, 0xC7, 0x44,
            0x52, 0x8D);
DEFINE_GUID(IID_IPropertyPage, 0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
            0x07);
DEFINE_GUID(IID_IPropertyPageSite, 0xB196B28C, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34,
            0x1D, 0x07);

// As with the other interfaces here, the order of the virtual methods is the table layout that
// separately built components call through. Inserting, removing or reordering one sends their
// calls to the wrong slot without a compile error. Extensions belong in a derived interface, as
// IMediaSample2 shows.
struct IPersist : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;
};
KR4_INTERFACE_ID(IPersist, IID_IPersist)

struct IMediaFilter : IPersist {
  // CFilterGraph ignores this result and goes on to the next filter, so a failure here never
  // reaches the application.
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Under CFilterGraph this also comes before the first Run from stopped. A failure makes the
  // graph stop all its filters.
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  // start is the zero point for sample times, in 100 ns units: with a start of 50,000,000, a
  // sample stamped 10,000,000 is due when the clock shows 60,000,000. CFilterGraph takes start
  // from the steady clock, so a filter must compare it with a clock on that same base.
  virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
  // The wait is for a filter that is still finishing a state change. CFilterGraph does not ask its
  // filters; its own GetState answers from a field.
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
  // CFilterGraph hands out no clock, and its SetDefaultSyncSource just returns S_OK. A filter must
  // therefore work without ever getting this call.
  virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) = 0;
};
KR4_INTERFACE_ID(IMediaFilter, IID_IMediaFilter)

struct IBaseFilter : IMediaFilter {
  // The enumerator comes back counted and the caller releases it.
  virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) = 0;
  // id is the string the pin's own QueryId gives, and the pin comes back counted.
  virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) = 0;
  // info->pGraph comes back counted when it is not null. A caller that wants only the name must
  // still release it, as FindFilterByName does.
  virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) = 0;
  // A null graph means leaving, and RemoveFilter passes a null name with it. The filter should
  // keep the graph pointer uncounted: the graph already counts its filters, and a count in return
  // would keep both alive for good.
  virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) = 0;
};
KR4_INTERFACE_ID(IBaseFilter, IID_IBaseFilter)

struct IReferenceClock : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) = 0;
  // The event is signalled once, at base plus offset. A base of 30,000,000 and an offset of
  // 5,000,000 fire at clock time 35,000,000, which is 3.5 s.
  virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset,
                                               HANDLE event, DWORD_PTR* cookie) = 0;
  // A semaphore rather than an event, so that periods passing while the waiter is busy are counted
  // and not merged into one.
  virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period,
                                                   HANDLE semaphore, DWORD_PTR* cookie) = 0;
  virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) = 0;
};
KR4_INTERFACE_ID(IReferenceClock, IID_IReferenceClock)

struct IPin : IUnknown {
  // Called on the output pin, with the input pin as receivePin. A null type leaves the choice to
  // the two pins, which is how Reconnect makes them agree afresh.
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
  // The connecting pin calls this on its partner with a proposed type. A failure is a refusal of
  // that type, after which another may be tried.
  virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector,
                                                      const AM_MEDIA_TYPE* type) = 0;
  // Ends only this pin's side of a connection, so whoever breaks one must call it on both pins, as
  // CFilterGraph::Disconnect does.
  virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
  // Fails when the pin is not connected. Success promises a counted, non-null pin: PeerFilter,
  // Disconnect and FindUpstream use the result without a further test.
  virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) = 0;
  // The type is copied into the caller's struct, and the caller must free the format block that
  // belongs to the copy.
  virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
  // info->pFilter comes back counted, so each successful call needs a matching Release unless the
  // pointer is null.
  virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  // Travels downstream in sequence with the samples, so data sent before it is still delivered. A
  // renderer that receives it reports EC_COMPLETE once it has finished.
  virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
  // From here until EndFlush the pin refuses samples and drops what it holds. Each BeginFlush
  // needs its EndFlush, or the stream stays blocked.
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
  // Later sample times count from start. After a seek to 20 s, start is 200,000,000 and a sample
  // stamped 0 belongs to media position 20 s.
  virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop,
                                               double rate) = 0;
};
KR4_INTERFACE_ID(IPin, IID_IPin)

struct IEnumPins : IUnknown {
  // S_OK means that all count pins were delivered, and S_FALSE that there were fewer. Each pin is
  // counted. PinsOf asks for one at a time and stops at anything but S_OK.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** copy) = 0;
};
KR4_INTERFACE_ID(IEnumPins, IID_IEnumPins)

// Next hands out types from task memory: DeleteMediaType frees each.
struct IEnumMediaTypes : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** copy) = 0;
};
KR4_INTERFACE_ID(IEnumMediaTypes, IID_IEnumMediaTypes)

struct IEnumFilters : IUnknown {
  // CFilterGraph gives E_NOTIMPL for EnumFilters, so clients of that graph look filters up by name
  // instead.
  virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
  virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** copy) = 0;
};
KR4_INTERFACE_ID(IEnumFilters, IID_IEnumFilters)

struct IMediaSample : IUnknown {
  // The memory belongs to the sample and is valid only while a reference to the sample is held;
  // the caller does not free it.
  virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) = 0;
  // This is the capacity, not the amount of data. A 4096-byte buffer holding 1000 bytes gives 4096
  // here and 1000 from GetActualDataLength. Both return the number itself, not an HRESULT.
  virtual LONG STDMETHODCALLTYPE GetSize() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // Times are in 100 ns units relative to the start given to Run. Null pointers clear them, which
  // leaves the sample without a time stamp.
  virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // Yes is S_OK and no is S_FALSE. Both pass SUCCEEDED, so compare with S_OK; the same goes for
  // IsPreroll and IsDiscontinuity.
  virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL sync) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) = 0;
  virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
  // S_FALSE with a null type means the format has not changed since the last sample. With S_OK the
  // caller owns the type and frees it with DeleteMediaType.
  virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};
KR4_INTERFACE_ID(IMediaSample, IID_IMediaSample)

struct IMediaSample2 : IMediaSample {
  // size limits how many bytes are copied, so a caller can fetch only the leading fields of the
  // property struct.
  virtual HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) = 0;
};
KR4_INTERFACE_ID(IMediaSample2, IID_IMediaSample2)

struct IMemAllocator : IUnknown {
  // The allocator may settle on other values than requested, so callers must go on with actual.
  virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request,
                                                  ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
  // Buffers can be had only between Commit and Decommit.
  virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
  // Wakes threads waiting in GetBuffer, which then fail. Without this call, a streaming thread
  // could stay blocked while its filter is being stopped.
  virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
  // Blocks while all buffers are in use, unless the flags ask it not to wait.
  virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start,
                                              REFERENCE_TIME* end, DWORD flags) = 0;
  // Called when a sample's last reference goes; holders of a sample call Release on it instead.
  virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) = 0;
};
KR4_INTERFACE_ID(IMemAllocator, IID_IMemAllocator)

struct IMemInputPin : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) = 0;
  // The output pin makes the final choice of allocator and announces it here, which need not be
  // the one GetAllocator offered. With readOnly set, the receiver must not change the data in
  // place.
  virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) = 0;
  // S_OK asks for more, while S_FALSE tells the sender to stop. A receiver that keeps the sample
  // after returning must take its own reference.
  virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) = 0;
  // On a partial failure, processed tells how many samples were taken.
  virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count,
                                                    LONG* processed) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;
};
KR4_INTERFACE_ID(IMemInputPin, IID_IMemInputPin)

// Reads of a pull source: positions and lengths of aligned requests must be
// multiples of the agreed allocator's alignment.
struct IAsyncReader : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* preferred,
                                                     ALLOCATOR_PROPERTIES* properties,
                                                     IMemAllocator** actual) = 0;
  // Only queues the read. user comes back from WaitForNext with the same sample, so replies can be
  // matched even when they arrive out of order.
  virtual HRESULT STDMETHODCALLTYPE Request(IMediaSample* sample, DWORD_PTR user) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForNext(DWORD timeout, IMediaSample** sample,
                                                DWORD_PTR* user) = 0;
  // The sample's times carry byte positions multiplied by 10,000,000. Reading 2048 bytes from
  // position 4096 needs a start of 40,960,000,000 and an end of 61,440,000,000.
  virtual HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* sample) = 0;
  // Takes plain byte values, and neither position nor length has to be aligned.
  virtual HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
  // available can be smaller than total while the source is still receiving its data.
  virtual HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) = 0;
  virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
  virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
};
KR4_INTERFACE_ID(IAsyncReader, IID_IAsyncReader)

struct IAMOpenProgress : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryProgress(LONGLONG* total, LONGLONG* current) = 0;
  virtual HRESULT STDMETHODCALLTYPE AbortOperation() = 0;
};
KR4_INTERFACE_ID(IAMOpenProgress, IID_IAMOpenProgress)

struct IQualityControl : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* self, Quality quality) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) = 0;
};
KR4_INTERFACE_ID(IQualityControl, IID_IQualityControl)

struct IMediaSeeking : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
  // Works in both directions: the caller passes the bits it wants, and those that are not
  // supported are cleared.
  virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) = 0;
  // No is S_FALSE, which still passes SUCCEEDED. In CFilterGraph::Seek a later S_FALSE therefore
  // replaces an earlier S_OK.
  virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) = 0;
  // A null format pointer stands for the time format in use.
  virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                                      LONGLONG source,
                                                      const GUID* sourceFormat) = 0;
  // Each position has its own flags, which say whether it is absolute, relative or to be left
  // alone.
  virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags,
                                                 LONGLONG* stop, DWORD stopFlags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetRate(double rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetRate(double* rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) = 0;
};
KR4_INTERFACE_ID(IMediaSeeking, IID_IMediaSeeking)

struct IMediaPosition : IDispatch {
  // This interface counts in seconds as floating point, unlike IMediaSeeking: 1.5 here equals
  // 15,000,000 in 100 ns units.
  virtual HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME time) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* time) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME time) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Rate(double rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Rate(double* rate) = 0;
  virtual HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* can) = 0;
  virtual HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* can) = 0;
};
KR4_INTERFACE_ID(IMediaPosition, IID_IMediaPosition)

struct IFilterGraph : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in,
                                                  const AM_MEDIA_TYPE* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) = 0;
  // CFilterGraph breaks both ends here. Other graphs may break only the given pin, so portable
  // callers disconnect each end.
  virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;
};
KR4_INTERFACE_ID(IFilterGraph, IID_IFilterGraph)

struct IGraphBuilder : IFilterGraph {
  // A full graph builder may insert filters in between; CFilterGraph connects the two pins
  // directly or fails.
  virtual HRESULT STDMETHODCALLTYPE Connect(IPin* out, IPin* in) = 0;
  virtual HRESULT STDMETHODCALLTYPE Render(IPin* out) = 0;
  virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR playList) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR file, LPCWSTR name,
                                                    IBaseFilter** filter) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
  virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;
};
KR4_INTERFACE_ID(IGraphBuilder, IID_IGraphBuilder)

struct IMediaControl : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE Run() = 0;
  virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(LONG timeout, OAFilterState* state) = 0;
  // Shares its name with IGraphBuilder::RenderFile. CFilterGraph implements both, told apart only
  // by their parameters.
  virtual HRESULT STDMETHODCALLTYPE RenderFile(BSTR file) = 0;
  virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR file, IDispatch** unknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** unknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** unknown) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;
};
KR4_INTERFACE_ID(IMediaControl, IID_IMediaControl)

struct IMediaEvent : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* event) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2,
                                             LONG timeout) = 0;
  virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG timeout, LONG* code) = 0;
  virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG code) = 0;
  virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG code) = 0;
  // Owed after each successful GetEvent, because for some codes the parameters carry memory or
  // references.
  virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG code, LONG_PTR param1,
                                                    LONG_PTR param2) = 0;
};
KR4_INTERFACE_ID(IMediaEvent, IID_IMediaEvent)

struct IMediaEventSink : IUnknown {
  // Can arrive on a filter's streaming thread, so an implementation must not wait for that thread
  // to finish.
  virtual HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};
KR4_INTERFACE_ID(IMediaEventSink, IID_IMediaEventSink)

// Property pages: the host (a dialog or, headless, a test) is the page site.
typedef struct tagPROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;  // task memory
  struct {
    LONG cx;
    LONG cy;
  } size;
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
} PROPPAGEINFO;

struct IPropertyPageSite : IUnknown {
  // The page calls this when the user edits something. The site can then ask IsPageDirty and later
  // call Apply.
  virtual HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(void* message) = 0;
};
KR4_INTERFACE_ID(IPropertyPageSite, IID_IPropertyPageSite)
#define PROPPAGESTATUS_DIRTY 0x1
#define PROPPAGESTATUS_VALIDATE 0x2

struct IPropertyPage : IUnknown {
  // Comes before Activate. A null site tells the page to release the one it holds.
  virtual HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL modal) = 0;
  virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) = 0;
  // A count of 0 tells the page to let go of the objects it was given.
  virtual HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT STDMETHODCALLTYPE Show(UINT command) = 0;
  virtual HRESULT STDMETHODCALLTYPE Move(LPCRECT rect) = 0;
  // Dirty is S_OK and unchanged is S_FALSE, so test for S_OK and not with SUCCEEDED.
  virtual HRESULT STDMETHODCALLTYPE IsPageDirty() = 0;
  virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
  virtual HRESULT STDMETHODCALLTYPE Help(LPCOLESTR helpDir) = 0;
  virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(void* message) = 0;
};
KR4_INTERFACE_ID(IPropertyPage, IID_IPropertyPage)
