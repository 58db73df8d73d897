// The splitter's class identifiers and its two private interfaces: the settings an
// application may change, and the facts of the stream (the filter answers for the
// whole input, each output pin for its own stream).
#pragma once

#include "com/unknown.h"
#include "dshow/types.h"

DEFINE_GUID(CLSID_KalemMpegSplitter, 0x21BAFC20, 0x7F9C, 0x48EB, 0x81, 0x8B, 0xCC, 0x75, 0x9F, 0xB1,
            0x60, 0x29);
DEFINE_GUID(IID_ISplitterSettings, 0x21BAFC20, 0x7F9C, 0x48EB, 0x81, 0x8B, 0xCC, 0x75, 0x9F, 0xB1,
            0x60, 0x29);
DEFINE_GUID(IID_IStreamInfo, 0x6740C0E8, 0x291F, 0x4835, 0xA5, 0x87, 0x01, 0x82, 0x41, 0xB9, 0x9D,
            0xB2);
DEFINE_GUID(CLSID_StreamFormatPage, 0x900CDCBB, 0xE992, 0x49A5, 0x99, 0xAC, 0x80, 0x8E, 0x33, 0x1D,
            0x01, 0xFC);

struct ISplitterSettings : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetSettings(LONG* sampleSize, LONG* parseMode, LONG* parseType,
                                                LONG* parseLevel, LONGLONG* videoBufferTime) = 0;
  // S_FALSE while the input is connected: the values take effect at the next connection.
  virtual HRESULT STDMETHODCALLTYPE SetSettings(LONG sampleSize, LONG parseMode, LONG parseType,
                                                LONG parseLevel, LONGLONG videoBufferTime) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetStreaming(LONG flag) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetProgramCount(WORD* count) = 0;
  virtual HRESULT STDMETHODCALLTYPE SelectProgram(WORD index) = 0;
};
KR4_INTERFACE_ID(ISplitterSettings, IID_ISplitterSettings)

struct IStreamInfo : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetStreamType(DWORD* type) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFirstIdentifier(WORD* id) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetStreamIdentifier(WORD* id) = 0;
  // The detector's description block (a kalem::ParserInfoBlock), owned by the filter.
  virtual HRESULT STDMETHODCALLTYPE GetStreamInfo(void** record) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetFirstMs(LONGLONG* value) = 0;
};
KR4_INTERFACE_ID(IStreamInfo, IID_IStreamInfo)
