// Kalemdec: the MPEG video decoder filter library.
#include "dshow/dshow.h"
#include "gui/resources.h"
#include "kalemdec/filter/decoder_info_page.h"
#include "kalemdec/filter/decoder_parameters_page.h"
#include "kalemdec/filter/decoder_settings.h"
#include "kalemdec/filter/source_info_page.h"
#include "kalemdec/filter/video_decoder_filter.h"

namespace {

// The length of this list is repeated by hand in kPins.
const AMOVIESETUP_MEDIATYPE kInputTypes[] = {
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Packet},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload},
    {&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
    {&MEDIATYPE_MPEG2_PES, &MEDIASUBTYPE_MPEG2_VIDEO},
};
// GUID_NULL as subtype stands for any video subtype; the actual formats are settled when the pins
// connect.
const AMOVIESETUP_MEDIATYPE kOutputTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
// The second flag marks the output pin. The numbers before the type lists, 4 and 1, must match the
// lengths of those arrays.
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 4, kInputTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kOutputTypes},
};
// The merit lies above MERIT_PREFERRED, so automatic graph building tries this filter early. The 2
// is the number of entries in kPins.
const AMOVIESETUP_FILTER kSetup = {&CLSID_KalemMpegVideoDecoder, u"KALEM MPEG Video decoder",
                                   0x70000000, 2, kPins};

const char* const kVersionStrings[][2] = {
    {"FileDescription", "KALEM MPEG Video Decoder"},
    {"LegalCopyright", "Copyright (C) KALEM. All rights reserved."},
    {"FileVersion", "1.0.0"},
};
// The 3 must follow the number of rows above.
const Kr4VersionResource kVersion(kVersionStrings, 3);

}  // namespace

// The DirectShow base classes look for this array and g_cTemplates by name and search it by class
// identifier. Only the filter has setup data; the property pages are registered as plain COM
// classes.
CFactoryTemplate g_Templates[] = {
    {u"KALEM MPEG Video decoder", &CLSID_KalemMpegVideoDecoder,
     kalemdec::MpegVideoDecoderFilter::CreateInstance, nullptr, &kSetup},
    {u"KALEM MPEG Video Decoder Proterty Page 0", &CLSID_KalemDecoderSourceInfoPage,
     kalemdec::SourceInfoPage::CreateInstance, nullptr, nullptr},
    {u"KALEM MPEG Video Decoder Info Page 0", &CLSID_KalemDecoderInfoPage,
     kalemdec::DecoderInfoPage::CreateInstance, nullptr, nullptr},
    {u"KALEM MPEG Video Decoder Parameters Page 0", &CLSID_KalemDecoderParametersPage,
     kalemdec::DecoderParametersPage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// Both entry points walk g_Templates, so a new entry there is registered and removed without
// changes here.
extern "C" HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
extern "C" HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
