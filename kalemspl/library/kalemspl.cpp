// Kalemspl: the filter library of the MPEG splitter.
#include "dshow/factory.h"
#include "kalemspl/splitter/splitter_filter.h"
#include "kalemspl/splitter/stream_info_page.h"

// The DirectShow base classes find this table by its name and create objects from it by CLSID;
// only the splitter carries a setup record.
CFactoryTemplate g_Templates[] = {
    {u"KALEM MPEG Splitter", &CLSID_KalemMpegSplitter, MpegSplitterFilter::CreateInstance, nullptr,
     MpegSplitterFilter::SetupRecord()},
    {u"Stream Format", &CLSID_StreamFormatPage, StreamInfoPage::CreateInstance, nullptr, nullptr},
};
// Derived from the table, so an added entry is counted by itself.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

extern "C" HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
extern "C" HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
