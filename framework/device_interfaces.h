// The board, chip, encoder and sink interfaces the component libraries share.
#pragma once

#include "com/bstr.h"
#include "com/unknown.h"
#include "framework/klm_records.h"
#include "framework/packet_interfaces.h"

// This id and the next differ in the first field alone (0x7E108980 and 0x7E10897F), so compare the
// whole value when copying or searching for one.
DEFINE_GUID(IID_IAuxTime, 0x7E108980, 0x6B7A, 0x4FD1, 0x88, 0x02, 0xAF, 0x16, 0xEB, 0xF1, 0x55,
            0x63);
DEFINE_GUID(IID_IAudioInput, 0x7E10897F, 0x6B7A, 0x4FD1, 0x88, 0x02, 0xAF, 0x16, 0xEB, 0xF1, 0x55,
            0x63);
// The five ids from here to IID_II2CControl_2 count up in the first field from 0xBDD48B7C to
// 0xBDD48B80 and are otherwise equal. IID_IXmlEntry in the host interfaces has the same tail but
// starts with 0xBDD55B7C.
DEFINE_GUID(IID_IDeviceControl, 0xBDD48B7C, 0xAE5A, 0x4566, 0x9D, 0x6D, 0x11, 0x3F, 0xF6, 0xC1,
            0x2F, 0x8F);
DEFINE_GUID(IID_II2CControl, 0xBDD48B7D, 0xAE5A, 0x4566, 0x9D, 0x6D, 0x11, 0x3F, 0xF6, 0xC1, 0x2F,
            0x8F);
DEFINE_GUID(IID_IGPIOControl, 0xBDD48B7E, 0xAE5A, 0x4566, 0x9D, 0x6D, 0x11, 0x3F, 0xF6, 0xC1, 0x2F,
            0x8F);
DEFINE_GUID(IID_IMemoryControl, 0xBDD48B7F, 0xAE5A, 0x4566, 0x9D, 0x6D, 0x11, 0x3F, 0xF6, 0xC1,
            0x2F, 0x8F);
DEFINE_GUID(IID_II2CControl_2, 0xBDD48B80, 0xAE5A, 0x4566, 0x9D, 0x6D, 0x11, 0x3F, 0xF6, 0xC1, 0x2F,
            0x8F);
DEFINE_GUID(IID_IVideoOutputChip, 0x5E0F5ACA, 0x25CA, 0x404C, 0xA4, 0x66, 0x09, 0x67, 0x71, 0x73,
            0x72, 0xF7);
DEFINE_GUID(IID_IAudioOutputChip, 0x4715BEE7, 0xC32B, 0x4BA2, 0x8E, 0x59, 0x93, 0xFB, 0x8C, 0xC2,
            0xD6, 0xC3);
// Shares all but the first field with IID_IBaseNotify in the host interfaces (0x41BCB9DF here,
// 0x41BCB9E3 there).
DEFINE_GUID(IID_IVideoInput, 0x41BCB9DF, 0x554F, 0x480A, 0x87, 0xA7, 0x3A, 0x7F, 0xDC, 0xB9, 0x69,
            0x4C);
DEFINE_GUID(IID_IBufferProvider, 0xEC65D18B, 0x4B14, 0x4CC7, 0x97, 0x64, 0xBF, 0xA5, 0x42, 0x81,
            0xC1, 0x3E);
DEFINE_GUID(IID_IMindlessFileWriter, 0x2A206DC6, 0x24DE, 0x4859, 0x88, 0x1B, 0x95, 0xC4, 0xCB, 0xB0,
            0x83, 0x4F);
DEFINE_GUID(IID_IVideoRender, 0x8FC26405, 0xBDCA, 0x4F09, 0xA6, 0x66, 0x79, 0xC5, 0x60, 0x85, 0xA8,
            0x88);
DEFINE_GUID(IID_IMultiplexer, 0x956C8B5F, 0xA467, 0x4744, 0xAF, 0x69, 0xC1, 0x86, 0xCD, 0x5E, 0x03,
            0x54);
DEFINE_GUID(IID_IMpegAudioProperties, 0xDD730425, 0xD45E, 0x4757, 0xA7, 0xA8, 0xE6, 0x85, 0x0C,
            0x74, 0x12, 0xE1);
DEFINE_GUID(IID_IMpegVideoProperties, 0x4EE23BA6, 0xD2BD, 0x45D8, 0xB9, 0xF5, 0x71, 0x2C, 0x97,
            0x52, 0xBB, 0xB5);
DEFINE_GUID(IID_IImageEncoder, 0xFCCBC699, 0x47F7, 0x4A03, 0x94, 0x10, 0x35, 0xCA, 0xC0, 0xAE, 0x8E,
            0x9E);
DEFINE_GUID(IID_ITransportMux, 0xCCA9DF96, 0x84F1, 0x4D2D, 0xB2, 0x97, 0x98, 0x96, 0xFD, 0x4D, 0xE1,
            0x34);
DEFINE_GUID(IID_IOsdScriptProcessor, 0xBE9FF1E9, 0x18E2, 0x4A80, 0xAD, 0xF8, 0xBC, 0xF7, 0xD3, 0x3A,
            0xB3, 0xAF);

// get/put of a long property, and the same with its parameter-record getter.
#define KR4_LONG_PROPERTY(name)                                 \
  virtual HRESULT STDMETHODCALLTYPE get_##name(LONG* pVal) = 0; \
  virtual HRESULT STDMETHODCALLTYPE put_##name(LONG newVal) = 0;
// Adds three methods in a fixed order. KR4_PARAMETER_PROPERTY(Input, X_ENUM_PARAMETER) gives
// get_Input, put_Input and get_InputInfo(X_ENUM_PARAMETER*). Record shapes only the Info getter:
// the value itself is a LONG even where the record is X_BOOL_PARAMETER.
#define KR4_PARAMETER_PROPERTY(name, Record) \
  KR4_LONG_PROPERTY(name)                    \
  virtual HRESULT STDMETHODCALLTYPE get_##name##Info(Record* pVal) = 0;
// The 64-bit pair has no Info getter, so it takes two method slots where a parameter property
// takes three.
#define KR4_INT64_PROPERTY(name)                                    \
  virtual HRESULT STDMETHODCALLTYPE get_##name(LONGLONG* pVal) = 0; \
  virtual HRESULT STDMETHODCALLTYPE put_##name(LONGLONG newVal) = 0;

// Converts between frames, milliseconds and time code; the six methods cover both directions of
// the three pairs. Results come back through the pointer, the HRESULT telling only success. All
// values are whole numbers, so not every time falls on a frame: at 25 frames a second, 50 ms lies
// between frame 1 (40 ms) and frame 2 (80 ms).
struct IAuxTime : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE FramesToMilliseconds(LONGLONG lFramse,
                                                         LONGLONG* plMilliseconds) = 0;
  virtual HRESULT STDMETHODCALLTYPE MillisecondsToFrames(LONGLONG lMilliseconds,
                                                         LONGLONG* plFramse) = 0;
  virtual HRESULT STDMETHODCALLTYPE FramesToTimeCode(LONGLONG lFramse, LONGLONG* plTimeCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE TimeCodeToFrames(LONGLONG lTimeCode, LONGLONG* plFramse) = 0;
  virtual HRESULT STDMETHODCALLTYPE MillisecondsToTimeCode(LONGLONG llMilliseconds,
                                                           LONGLONG* plTimeCode) = 0;
  virtual HRESULT STDMETHODCALLTYPE TimeCodeToMilliseconds(LONGLONG lTimeCode,
                                                           LONGLONG* plMilliseconds) = 0;
  // The current value in each of the same three units. They are 64 bits wide: a LONG of
  // milliseconds would run out after about 24.8 days. The macros bring their own semicolons, so
  // none follows.
  KR4_INT64_PROPERTY(TimeCode)
  KR4_INT64_PROPERTY(Milliseconds)
  KR4_INT64_PROPERTY(FrameNumber)
};
KR4_INTERFACE_ID(IAuxTime, IID_IAuxTime)

#define KR4_I2C_MEMBERS(suffix)                                                                \
  virtual HRESULT STDMETHODCALLTYPE I2CWrite##suffix(LONG Address, LONG Sub, BYTE Value) = 0;  \
  virtual HRESULT STDMETHODCALLTYPE I2CRead##suffix(LONG Address, LONG Sub, BYTE* pValue) = 0; \
  virtual HRESULT STDMETHODCALLTYPE I2CReadBlock##suffix(LONG Address, LONG Sub, BYTE* pData,  \
                                                         LONG Size) = 0;                       \
  virtual HRESULT STDMETHODCALLTYPE I2CWriteBlock##suffix(LONG Address, LONG Sub, BYTE* pData, \
                                                          LONG Size) = 0;
struct II2CControl : IDispatch {
  // The empty suffix gives the plain names, I2CWrite to I2CWriteBlock. The block calls take a
  // buffer with its length in Size, and the single calls move one byte.
  KR4_I2C_MEMBERS()
};
KR4_INTERFACE_ID(II2CControl, IID_II2CControl)
struct II2CControl_2 : IDispatch {
  // The same four methods with _2 in their names. Were the names equal, a class deriving from both
  // interfaces would have one override answering for both and could not tell which one was called.
  KR4_I2C_MEMBERS(_2)
};
KR4_INTERFACE_ID(II2CControl_2, IID_II2CControl_2)
#undef KR4_I2C_MEMBERS

struct IGPIOControl : IDispatch {
  // Pins are addressed by number, one per call. The meaning of dwMode is left to the implementing
  // component, since this interface defines no constants for it.
  virtual HRESULT STDMETHODCALLTYPE ConfigureGPIO(DWORD dwPinNumber, DWORD dwMode) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetGPIO(DWORD dwPinNumber, DWORD dwValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReadGPIO(DWORD dwPinNumber, DWORD* pdwValue) = 0;
  // Has the same parameters as SetGPIO, so a caller can switch between the two without other
  // changes.
  virtual HRESULT STDMETHODCALLTYPE SetGPIOfast(DWORD dwPinNumber, DWORD dwValue) = 0;
};
KR4_INTERFACE_ID(IGPIOControl, IID_IGPIOControl)

struct IMemoryControl : IDispatch {
  // An address counts only together with its bank. One call moves a single DWORD, so a range takes
  // a call for each value.
  virtual HRESULT STDMETHODCALLTYPE MemoryRead(DWORD dwBank, DWORD dwAddress, DWORD* pdwValue) = 0;
  virtual HRESULT STDMETHODCALLTYPE MemoryWrite(DWORD dwBank, DWORD dwAddress, DWORD dwValue) = 0;
};
KR4_INTERFACE_ID(IMemoryControl, IID_IMemoryControl)

struct IVideoOutputChip : IDispatch {
  // COM callers reach methods by position, so the order of these lines is part of the interface.
  // After the IDispatch methods, Output takes places 1 to 3, Standard 4 to 6 and PassThroughOn 7
  // to 9; a property inserted in between would shift the rest for clients already built.
  KR4_PARAMETER_PROPERTY(Output, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(Standard, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(PassThroughOn, X_BOOL_PARAMETER)
};
KR4_INTERFACE_ID(IVideoOutputChip, IID_IVideoOutputChip)

struct IAudioOutputChip : IDispatch {};
// The interface adds nothing to IDispatch, so what it tells a client is that a component answers
// to this id.
KR4_INTERFACE_ID(IAudioOutputChip, IID_IAudioOutputChip)

struct IAudioInput : IDispatch {
  // The next method, put_Volume, takes both channels in one call and has no getter of its own; the
  // volume is read through VolumeLeft and VolumeRight. It stands between Input and LockTracks and
  // must stay there to keep the method order.
  KR4_PARAMETER_PROPERTY(Input, X_ENUM_PARAMETER)
  virtual HRESULT STDMETHODCALLTYPE put_Volume(LONG left, LONG right) = 0;
  KR4_PARAMETER_PROPERTY(LockTracks, X_BOOL_PARAMETER)
  KR4_PARAMETER_PROPERTY(SampleRate, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(VolumeLeft, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(VolumeRight, X_INT_PARAMETER)
};
KR4_INTERFACE_ID(IAudioInput, IID_IAudioInput)

struct IVideoInput : IDispatch {
  // get_HSize and get_VSize follow the nine methods of these three properties and have no put;
  // Resolution is the settable property beside them.
  KR4_PARAMETER_PROPERTY(Input, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(Standard, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(Resolution, X_ENUM_PARAMETER)
  virtual HRESULT STDMETHODCALLTYPE get_HSize(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VSize(LONG* pVal) = 0;
  // IMpegVideoProperties declares Resolution, get_HSize and get_VSize with the same signatures, so
  // a class deriving from both interfaces answers both with one override.
  KR4_PARAMETER_PROPERTY(AspectRatio, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(Brightness, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(Contrast, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(Saturation, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(Hue, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(VcrModeOn, X_BOOL_PARAMETER)
  KR4_PARAMETER_PROPERTY(VerticalOffset, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(HorizontalOffset, X_INT_PARAMETER)
  virtual HRESULT STDMETHODCALLTYPE get_InputStatus(LONG* pVal) = 0;
  // Like InputStatus this can be read but not set, and has no Info getter.
  virtual HRESULT STDMETHODCALLTYPE get_FrameInterval(LONG* pVal) = 0;
};
KR4_INTERFACE_ID(IVideoInput, IID_IVideoInput)

struct IBufferProvider : IDispatch {
  // Hands out a buffer record through the pointer; ReleaseDataBuffer on the same provider is the
  // way to give it back. The record comes as a bare pointer, so no smart pointer for interfaces
  // does this for the caller.
  virtual HRESULT STDMETHODCALLTYPE ReceiveDataBuffer(KLM_DATA_BUFFER** pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE ReleaseDataBuffer(KLM_DATA_BUFFER* newVal) = 0;
};
KR4_INTERFACE_ID(IBufferProvider, IID_IBufferProvider)

struct IMindlessFileWriter : IDispatch {
  // By the COM rule for strings the caller frees the BSTR it receives, while a BSTR passed to
  // put_filename remains the caller's.
  virtual HRESULT STDMETHODCALLTYPE get_filename(BSTR* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_filename(BSTR newVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Length(LONGLONG* pVal) = 0;
  // Position can be set but Length cannot. Both are LONGLONG, as a LONG ends at 2,147,483,647 and
  // could not address a larger file.
  KR4_INT64_PROPERTY(Position)
};
KR4_INTERFACE_ID(IMindlessFileWriter, IID_IMindlessFileWriter)

struct IVideoRender : IDispatch {
  // Neither the window nor its position can be read back here, so a caller that needs them later
  // has to keep them.
  virtual HRESULT STDMETHODCALLTYPE put_VideoWindow(LONG newVal) = 0;
  // The RECT is passed by value, so the caller's copy may go away after the call.
  virtual HRESULT STDMETHODCALLTYPE put_VideoWindowPosition(RECT newVal) = 0;
};
KR4_INTERFACE_ID(IVideoRender, IID_IVideoRender)

struct IMultiplexer : IDispatch {
  // Five parameter properties, fifteen methods. The two X_ENUM_PARAMETER ones come first, but the
  // position in the list matters to callers, not the grouping.
  KR4_PARAMETER_PROPERTY(Multiplexer, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(MuxrateControlType, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(SystemHeadersDistance, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(PacketsPerPack, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(InitialSCR, X_INT_PARAMETER)
};
KR4_INTERFACE_ID(IMultiplexer, IID_IMultiplexer)

struct IMpegAudioProperties : IDispatch {
  // Bitrate has an enum record here and an integer one in IMpegVideoProperties. A class with both
  // interfaces therefore shares get_Bitrate and put_Bitrate but needs two overloads of
  // get_BitrateInfo.
  KR4_PARAMETER_PROPERTY(Encoder, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(Bitrate, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(SampleRate, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(ChannelsMode, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(CopyrightFlag, X_BOOL_PARAMETER)
  KR4_PARAMETER_PROPERTY(OriginalFlag, X_BOOL_PARAMETER)
  KR4_PARAMETER_PROPERTY(CrcFlag, X_BOOL_PARAMETER)
  KR4_PARAMETER_PROPERTY(SurroundSource, X_BOOL_PARAMETER)
};
KR4_INTERFACE_ID(IMpegAudioProperties, IID_IMpegAudioProperties)

struct IMpegVideoProperties : IDispatch {
  // These nine properties fill the first 27 places after IDispatch, which makes get_HSize the
  // 28th; adding one here would move everything below it.
  KR4_PARAMETER_PROPERTY(Encoder, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(Bitrate, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(MaxBitrate, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(RefPictureDistance, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(GopSize, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(BitrateControlType, X_ENUM_PARAMETER)
  KR4_PARAMETER_PROPERTY(ClosedGop, X_BOOL_PARAMETER)
  KR4_PARAMETER_PROPERTY(SceneChangeDetection, X_BOOL_PARAMETER)
  KR4_PARAMETER_PROPERTY(Resolution, X_ENUM_PARAMETER)
  virtual HRESULT STDMETHODCALLTYPE get_HSize(LONG* pVal) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VSize(LONG* pVal) = 0;
  // New methods belong in a new interface with an id of its own, not among or after these, because
  // clients identify this exact set by its IID.
  KR4_PARAMETER_PROPERTY(SequenceHeaderDistance, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(DropFrameTC, X_BOOL_PARAMETER)
  KR4_PARAMETER_PROPERTY(InverseTelecine, X_BOOL_PARAMETER)
};
KR4_INTERFACE_ID(IMpegVideoProperties, IID_IMpegVideoProperties)

struct IImageEncoder : IDispatch {
  KR4_PARAMETER_PROPERTY(ImageDistance, X_INT_PARAMETER)
  KR4_PARAMETER_PROPERTY(ImageFileds, X_ENUM_PARAMETER)
  virtual HRESULT STDMETHODCALLTYPE get_LastPacket(IStreamPacket** pPacket) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PacketSize(LONG* plSize) = 0;
};
KR4_INTERFACE_ID(IImageEncoder, IID_IImageEncoder)

struct ITransportMux : IDispatch {};
// Empty like IAudioOutputChip: a query for this id shows that the component is of the kind, and
// the work goes through its other interfaces.
KR4_INTERFACE_ID(ITransportMux, IID_ITransportMux)

struct IDeviceControl : IDispatch {
  // All six methods report twice, through the HRESULT and through lStatus, so a caller should look
  // at both and give a valid pointer each time.
  virtual HRESULT STDMETHODCALLTYPE Open(LONG lUnit, LONG* lStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE Close(LONG* lStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE StartEncoding(LONG lMode, LONG lDuration, LONG* lStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE StopEncoding(LONG* lStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE PauseEncoding(LONG* lStatus) = 0;
  virtual HRESULT STDMETHODCALLTYPE ResumeEncoding(LONG* lStatus) = 0;
};
KR4_INTERFACE_ID(IDeviceControl, IID_IDeviceControl)

struct IOsdScriptProcessor : IDispatch {
  // Differs from get_filename of IMindlessFileWriter in the capital letter, so a class with both
  // interfaces has to implement two separate pairs.
  virtual HRESULT STDMETHODCALLTYPE get_Filename(BSTR* filename) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Filename(BSTR filename) = 0;
};
KR4_INTERFACE_ID(IOsdScriptProcessor, IID_IOsdScriptProcessor)

#undef KR4_LONG_PROPERTY
#undef KR4_PARAMETER_PROPERTY
#undef KR4_INT64_PROPERTY
