// Kalemdec: the MPEG video decoder filter library.
#include "dshow/dshow.h"
#include "kalemdec/filter/decoder_settings.h"
#include "kalemdec/filter/video_decoder_filter.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_VIDEO},
};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 4, kInputTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_KalemMpegVideoDecoder, u"KALEM MPEG Video decoder",
                                   0x70000000, 2, kPins};

}  // namespace

// The property pages come with their own templates once they exist.
CFactoryTemplate g_Templates[] = {
    {u"KALEM MPEG Video decoder", &CLSID_KalemMpegVideoDecoder,
     kalemdec::MpegVideoDecoderFilter::CreateInstance, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
extern "C" HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
