// The splitter's "Stream Format" property page: the facts of one stream (video
// sequence, MPEG audio or AC-3 frame, or the system header of a multiplex) drawn as text,
// read through IStreamInfo of the filter (the whole input) or of an output pin.
#pragma once

#include "kalemspl/info_page/source_info_page_base.h"
#include "kalemspl/splitter/internal/splitter_interfaces.h"

namespace kalem {
class InfoPageText;
struct ParserInfoBlock;
}  // namespace kalem

class StreamInfoPage : public kalem::SourceInfoPageBase {
 public:
  static CUnknown* CreateInstance(IUnknown* outer, HRESULT* phr) {
    return CreatePropertyPage<StreamInfoPage>(outer, phr);
  }
  explicit StreamInfoPage(IUnknown* outer);
  ~StreamInfoPage() override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  const Kr4DialogTemplate* DialogTemplate() const override;

 private:
  void Paint() override;
  // The description block when it has the id and data, else null.
  const kalem::ParserInfoBlock* Block(uint32_t id);
  void DrawSystemLayer();
  void DrawVideo(DWORD type);
  void DrawMpegAudio(DWORD type);
  void DrawAc3();

  IStreamInfo* m_pInfo = nullptr;  // counted
};
