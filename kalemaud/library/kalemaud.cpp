// Kalemaud: the audio null filter library.
#include "dshow/dshow.h"
#include "kalemaud/audio_null_filter.h"

namespace {

// These types only steer registry searches. The filter's own CheckInputType returns S_OK for
// whatever type is proposed.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO}};
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kInputTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kOutputTypes},
};
// The merit 0x00900000 lies above MERIT_PREFERRED (0x00800000), so automatic graph building tries
// this filter before those at preferred merit. The 2 must equal the length of kPins.
const AMOVIESETUP_FILTER kSetup = {&CLSID_KalemAudioNull, u"KALEM MPEG Audio Null", 0x00900000, 2,
                                   kPins};

}  // namespace

// The DirectShow base classes find g_Templates and g_cTemplates by name, so both need external
// linkage and stay outside the unnamed namespace.
CFactoryTemplate g_Templates[] = {
    {u"KALEM MPEG Audio Null", &CLSID_KalemAudioNull, kalemaud::AudioNullFilter::CreateInstance,
     nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
extern "C" HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
