/*
 * Shows what is known of one stream as lines of text in a single static control. OnConnect takes a
 * counted IStreamInfo from the object the page is shown for, and OnDisconnect gives it back. In
 * between, Paint asks for the stream type at each call and hands over to a draw method for that
 * kind of stream. The draw method fetches the description block afresh through Block, which checks
 * its id before the data is read as a particular struct, and no block pointer is kept between
 * paints.
 */
#include "kalemspl/splitter/stream_info_page.h"

#include "kalemspl/info_page/info_page_text.h"
#include "kalemspl/info_page/sequence_lines.h"
#include "kalemspl/parser/audio_frame_info.h"
#include "kalemspl/parser/info_block.h"
#include "kalemspl/parser/multiplex_info.h"
#include "kalemspl/parser/video_header_info.h"

namespace {

const Kr4DialogItem kItems[] = {
    {"STATIC", kalem::kInfoControl, "Info", 0, 1, 241, 128, WS_CHILD | WS_DISABLED | SS_CENTER,
     WS_EX_TRANSPARENT},
};
const Kr4DialogTemplate kDialog = {WS_CHILD | DS_SETFONT, 242, 129, "MS Sans Serif", 8, kItems, 1};

// Indexed by the two-bit channel mode of an MPEG audio header, so the order and the four entries
// must stay as they are; kAc3Modes depends in the same way on the three bits of acmod.
const char* const kAudioModes[] = {"Stereo", "Joint Stereo", "Dual Channel", "Mono"};
const char* const kAc3Modes[] = {"mode 1+1", "mode 1/0", "mode 2/0", "mode 3/0",
                                 "mode 2/1", "mode 3/1", "mode 2/2", "mode 3/2"};

const char* SystemTitle(uint32_t variant) {
  switch (variant) {
    case 1:
      return "MPEG System";
    case 2:
      return "MPEG VCD";
    case 3:
      return "MPEG SVCD";
    case 4:
      return "MPEG Program";
  }
  return "MPEG System";
}

// A layer_index of 3 marks an ADTS frame, for which the stream type picks the AAC title; lower
// values are the MPEG layers. Paint passes only types 5 and 10 here.
const char* AudioTitle(DWORD type, const kalem::MpegAudioFrameInfo& f) {
  if (f.layer_index == 3) return type == 5 ? "MPEG-2 AAC" : "MPEG-4 AAC";
  return type == 5 ? "MPEG-1 Audio" : "MPEG-2 Audio";
}

const char* AacProfile(uint32_t profile) {
  switch (profile) {
    case 1:
      return "Profile: LC";
    case 2:
      return "Profile: SSR";
    case 3:
      return "Profile: LTP";
  }
  return "Profile: MAIN";
}

// The mpeg2 flag comes from the stream type alone, 9 being MPEG-2 video, while the extension
// fields are copied for both types.
kalem::SequenceFacts FactsOf(DWORD type, const kalem::VideoStreamInfo& v) {
  kalem::SequenceFacts f;
  const kalem::SequenceHeaderInfo& s = v.sequence;
  const kalem::SequenceExtensionInfo& e = v.extension;
  f.mpeg2 = type == 9;
  f.horizontalSize = s.horizontal_size, f.verticalSize = s.vertical_size;
  f.aspectRatio = s.aspect_ratio_information, f.frameRateCode = s.frame_rate_code;
  f.bitRateValue = s.bit_rate_value, f.vbvBufferSize = s.vbv_buffer_size_value;
  f.constrained = s.constrained_parameters_flag;
  f.loadIntraMatrix = s.load_intra_quantiser_matrix;
  f.loadNonIntraMatrix = s.load_non_intra_quantiser_matrix;
  f.profileAndLevel = e.profile_and_level_indication, f.progressive = e.progressive_sequence;
  f.chromaFormat = e.chroma_format, f.lowDelay = e.low_delay;
  f.frameRateN = e.frame_rate_extension_n, f.frameRateD = e.frame_rate_extension_d;
  return f;
}

}  // namespace

StreamInfoPage::StreamInfoPage(IUnknown* outer) : SourceInfoPageBase(outer) {}

// A page destroyed while still connected gives its reference back here; after an earlier
// disconnect the pointer is null and nothing is released twice.
StreamInfoPage::~StreamInfoPage() { OnDisconnect(); }

const Kr4DialogTemplate* StreamInfoPage::DialogTemplate() const { return &kDialog; }

// The reference QueryInterface adds is the one OnDisconnect releases. The pointer is overwritten,
// so an earlier object has to be disconnected first.
HRESULT StreamInfoPage::OnConnect(IUnknown* object) {
  return object->QueryInterface(IID_IStreamInfo, reinterpret_cast<void**>(&m_pInfo));
}

HRESULT StreamInfoPage::OnDisconnect() {
  if (m_pInfo) m_pInfo->Release();
  m_pInfo = nullptr;
  return S_OK;
}

void StreamInfoPage::Paint() {
  DWORD type = 0;
  // Only S_OK counts: a success code such as S_FALSE also leaves the page without text.
  if (!m_pInfo || m_pInfo->GetStreamType(&type) != S_OK) return;
  switch (type) {
    case 1:
    case 2:
    case 3:
    case 8:
      DrawSystemLayer();
      break;
    case 4:
    case 9:
      DrawVideo(type);
      break;
    case 5:
    case 10:
      DrawMpegAudio(type);
      break;
    case 11:
      DrawAc3();
      break;
  }
}

// Paint has already checked m_pInfo, which must not be null here. The id test guards the callers'
// As<> casts: a block of another kind yields null instead of being read as the wrong struct.
const kalem::ParserInfoBlock* StreamInfoPage::Block(uint32_t id) {
  void* record = nullptr;
  if (FAILED(m_pInfo->GetStreamInfo(&record)) || !record) return nullptr;
  const auto* block = static_cast<const kalem::ParserInfoBlock*>(record);
  return block->id == id && block->data ? block : nullptr;
}

void StreamInfoPage::DrawSystemLayer() {
  const kalem::ParserInfoBlock* block = Block(kalem::kSystemHeaderId);
  if (!block) return;
  const auto& h = block->As<kalem::SystemHeaderInfo>();
  kalem::InfoPageText text(m_Dlg, kalem::kInfoControl);
  text.Title(SystemTitle(h.stream_kind));
  // The rate bound counts units of 50 bytes, that is 400 bits, per second: 25200 gives 25200 * 400
  // / 1000 = 10080. The product is formed in 64 bits so that it cannot wrap before the division.
  text.Left(kalem::FormatLine("Mux rate: %d KBites/s", int(uint64_t(h.rate_bound) * 400 / 1000)));
  text.Right(kalem::FormatLine("Audio Bound: %d", int(h.audio_bound)), false);
  text.Left(kalem::FormatLine("Video Bound: %d", int(h.video_bound)));
  text.Right(kalem::FormatLine("CSCP flag: %d", int(h.csps_flag)), false);
  text.Right(kalem::FormatLine("Audio lock: %d", int(h.audio_lock_flag)), false);
  text.Right(kalem::FormatLine("Video lock: %d", int(h.video_lock_flag)), false);
}

void StreamInfoPage::DrawVideo(DWORD type) {
  kalem::InfoPageText text(m_Dlg, kalem::kInfoControl);
  // The title needs only the stream type, so it appears even when there is no description block
  // for the lines below it.
  text.Title(type == 4 ? "MPEG-1 Video" : "MPEG-2 Video");
  if (const kalem::ParserInfoBlock* block = Block(kalem::kVideoStreamInfoId))
    kalem::DrawSequenceLines(text, FactsOf(type, block->As<kalem::VideoStreamInfo>()));
}

void StreamInfoPage::DrawMpegAudio(DWORD type) {
  const kalem::ParserInfoBlock* block = Block(kalem::kMpegAudioFrameId);
  // Unlike the video page, this one stays empty without a block, because the title itself depends
  // on layer_index.
  if (!block) return;
  const auto& f = block->As<kalem::MpegAudioFrameInfo>();
  const bool adts = f.layer_index == 3;
  kalem::InfoPageText text(m_Dlg, kalem::kInfoControl);
  text.Title(AudioTitle(type, f));
  // layer_index counts from zero, so Layer II is stored as 1 and shown as 2; ADTS has no layer to
  // show and gets its profile instead.
  text.Left(adts ? AacProfile(f.aac_profile)
                 : kalem::FormatLine("Layer: %d", int(f.layer_index + 1)));
  text.Right(kalem::FormatLine("Frame size: %d", int(f.samples_per_frame)), false);
  // In an ADTS header a buffer fullness of 0x7FF, all eleven bits set, signals a variable bit
  // rate, so the figure is labelled as such.
  const char* rate =
      adts && f.buffer_fullness == 0x7FF ? "Var. Bitrate: %d KBits/s" : "Bitrate: %d KBits/s";
  text.Left(kalem::FormatLine(rate, int(f.bit_rate / 1000)));
  text.Right(kalem::FormatLine("Sampling Frequency: %d", int(f.sampling_frequency)), false);
  text.Left(kalem::FormatLine("Mode: %s", kAudioModes[f.mode & 3]));
  text.Left(kalem::FormatLine("Protection bit: %d", int(f.protection_bit)));
  text.Left(kalem::FormatLine("Copyright: %d", int(f.copyright)));
  text.Left(kalem::FormatLine("Original: %d", int(f.original)));
  text.Left(kalem::FormatLine("Emphasis: %d", int(f.emphasis)));
}

void StreamInfoPage::DrawAc3() {
  kalem::InfoPageText text(m_Dlg, kalem::kInfoControl);
  text.Title("Dolby AC3");
  const kalem::ParserInfoBlock* block = Block(kalem::kAc3FrameId);
  if (!block) return;
  const auto& f = block->As<kalem::Ac3FrameInfo>();
  text.Right(kalem::FormatLine("Frame size: %d", int(f.frame_size)), false);
  text.Left(kalem::FormatLine("Bitrate: %d KBits/s", int(f.bit_rate / 1000)));
  text.Right(kalem::FormatLine("Sampling Frequency: %d", int(f.sampling_frequency)), false);
  // The mask keeps the index within the eight entries; acmod 7 shows "mode 3/2".
  text.Left(kalem::FormatLine("Mode: %s", kAc3Modes[f.acmod & 7]));
  text.Left(kalem::FormatLine("Copyright: %d", int(f.copyrightb)));
  text.Left(kalem::FormatLine("Original: %d", int(f.origbs)));
  text.Left(kalem::FormatLine("Surround: %d", int(f.dsurmod)));
}
