/*
 * Shows and edits the decoder's settings through its settings interface. ReadFilter copies the
 * filter's state into members, Refresh paints the controls from those members, and ReadControls
 * carries user choices back into them. OnConnect has to run before OnActivate, since activation
 * paints what connecting has read. Edits stay in the page until OnApplyChanges sends them to the
 * filter, reads the result back and repaints. A file-level flag and m_active together keep the
 * page's own writes to its controls from counting as user edits.
 */
#include "kalemdec/filter/decoder_parameters_page.h"

namespace kalemdec {

namespace {

enum Control {
  kDelivered = 1005,
  kDropped = 1006,
  kHalfToFull = 1007,
  kDropFlag = 1008,
  kIgnoreQuality = 1009,
  kDefaultOutput = 1010,
  kOutputFormat = 1022,
  kDisplay = 1023,
  kBrightnessBar = 1024,
  kContrastBar = 1025,
  kContrastValue = 1027,
  kBrightnessValue = 1028,
  // The three picture type buttons take consecutive ids from here, 3000 to 3002, because the
  // setting's value (0 to 2) is added to this id to find its button.
  kDecodeIpb = 3000
};
// Positions in GetDecoderSettings' DWORD values.
enum Setting { kHalf, kDrop, kDisplayFlag, kPictureTypes, kOrder, kStore, kPreferred, kIgnore };

constexpr DWORD kAuto = BS_AUTOCHECKBOX | WS_TABSTOP;
// The Drop Flag box lacks WS_VISIBLE and is disabled, so the user cannot change it, yet its check
// state still carries the setting from Refresh to ReadControls.
const Kr4DialogItem kItems[] = {
    {"BUTTON", -1, "Decode Status", 4, 2, 232, 40, BS_GROUPBOX | WS_VISIBLE, 0},
    {"STATIC", -1, "Frames Decoded", 10, 14, 60, 10, WS_VISIBLE, 0},
    {"EDIT", kDelivered, "", 72, 12, 44, 12, ES_READONLY | WS_VISIBLE, 0},
    {"STATIC", -1, "Frames Dropped", 124, 14, 60, 10, WS_VISIBLE, 0},
    {"EDIT", kDropped, "", 186, 12, 44, 12, ES_READONLY | WS_VISIBLE, 0},
    {"STATIC", -1, "Output format: ", 10, 28, 60, 10, WS_VISIBLE, 0},
    {"EDIT", kOutputFormat, "", 72, 26, 44, 12, ES_READONLY | WS_VISIBLE, 0},
    {"BUTTON", -1, "Decode Parameters", 4, 44, 232, 112, BS_GROUPBOX | WS_VISIBLE, 0},
    {"BUTTON", kDecodeIpb, "Decode IPB", 10, 56, 70, 10, BS_AUTORADIOBUTTON | WS_GROUP | WS_VISIBLE,
     0},
    {"BUTTON", kDecodeIpb + 1, "Decode IP", 84, 56, 70, 10, BS_AUTORADIOBUTTON | WS_VISIBLE, 0},
    {"BUTTON", kDecodeIpb + 2, "Decode I", 158, 56, 70, 10, BS_AUTORADIOBUTTON | WS_VISIBLE, 0},
    {"BUTTON", kHalfToFull, "Half Display  to Full Display", 10, 70, 110, 10, kAuto | WS_VISIBLE,
     0},
    {"BUTTON", kIgnoreQuality, "Ignore Quality Message", 124, 70, 108, 10, kAuto | WS_VISIBLE, 0},
    {"BUTTON", kDropFlag, "Drop Flag", 10, 82, 60, 10, kAuto | WS_DISABLED, 0},
    {"STATIC", -1, "Default Output:", 10, 86, 56, 10, WS_VISIBLE, 0},
    {"COMBOBOX", kDefaultOutput, "", 68, 84, 50, 12, CBS_DROPDOWNLIST | WS_VISIBLE, 0},
    {"STATIC", -1, "Display:", 124, 86, 30, 10, WS_VISIBLE, 0},
    {"COMBOBOX", kDisplay, "", 156, 84, 74, 12, CBS_DROPDOWNLIST | WS_VISIBLE, 0},
    {TRACKBAR_CLASSA, kBrightnessBar, "", 10, 102, 100, 16, TBS_HORZ | WS_VISIBLE, 0},
    {"STATIC", -1, "Brightness", 10, 120, 60, 10, WS_VISIBLE, 0},
    {"EDIT", kBrightnessValue, "", 72, 120, 30, 12, WS_VISIBLE, 0},
    {TRACKBAR_CLASSA, kContrastBar, "", 124, 102, 100, 16, TBS_HORZ | WS_VISIBLE, 0},
    {"STATIC", -1, "Contrast", 124, 120, 60, 10, WS_VISIBLE, 0},
    {"EDIT", kContrastValue, "", 186, 120, 30, 12, WS_VISIBLE, 0},
};
const Kr4DialogTemplate kDialog = {WS_CHILD | DS_SETFONT,
                                   240,
                                   158,
                                   "MS Sans Serif",
                                   8,
                                   kItems,
                                   int(sizeof kItems / sizeof kItems[0])};

// Ordered by format index less one. The Default Output list puts "Default" first, so there the
// list position equals the index: YUY2 is index 2 and item 2.
const char* const kFormatNames[] = {"YV12", "YUY2", "UYVY", "RGB565", "RGB555", "RGB32", "RGB24"};
// Where each format index (1 to 7) keeps its value among the per-format values.
const int kFormatSlots[] = {4, 6, 5, 1, 0, 3, 2};

// The chosen mode sits in bits 4 to 6 of a per-format value, and each mode is its accepted bit (1,
// 2 or 4) shifted left by four.
constexpr DWORD kWeave = 0x10, kBob = 0x20, kBobOrWeave = 0x40;

const char* ModeName(DWORD mode) {
  return mode == kWeave ? "Weave only" : mode == kBob ? "Bob only" : "Bob or Weave";
}

// Set while the page writes its own edit boxes, so their notifications are not edits.
bool g_updatingEdits = false;

}  // namespace

DecoderParametersPage::DecoderParametersPage(IUnknown* outer)
    : CBasePropertyPage(nullptr, outer, 104, 3) {}

// Releases the settings interface even if the host has not disconnected the page. OnDisconnect
// clears the pointer, so running it twice releases only once.
DecoderParametersPage::~DecoderParametersPage() { OnDisconnect(); }

const Kr4DialogTemplate* DecoderParametersPage::DialogTemplate() const { return &kDialog; }

void DecoderParametersPage::ReadFilter() {
  DWORD* s = m_settings;
  m_pSettings->GetDecoderSettings(&s[0], &s[1], &s[2], &s[3], &s[4], &s[5], &s[6], &s[7],
                                  &m_brightness, &m_contrast);
  m_pSettings->GetOutputFormatInfo(&m_formatIndex, &m_interlaceMode, &m_delivered, &m_dropped,
                                   &m_running);
  DWORD* f = m_formats;
  m_pSettings->GetFormatSettings(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6]);
}

HRESULT DecoderParametersPage::OnConnect(IUnknown* object) {
  if (FAILED(object->QueryInterface(IID_IMpegVideoDecoderSettings,
                                    reinterpret_cast<void**>(&m_pSettings))))
    return E_NOINTERFACE;
  // The cached values must be loaded here, as OnActivate paints from them without asking the
  // filter again.
  ReadFilter();
  m_connected = true;
  return S_OK;
}

HRESULT DecoderParametersPage::OnDisconnect() {
  if (m_pSettings) m_pSettings->Release();
  m_pSettings = nullptr;
  m_connected = m_active = false;
  return S_OK;
}

HRESULT DecoderParametersPage::OnActivate() {
  // The page can be activated more than once, so the list is emptied first to avoid duplicate
  // entries.
  SendDlgItemMessageA(m_Dlg, kDefaultOutput, CB_RESETCONTENT, 0, 0);
  SendDlgItemMessageA(m_Dlg, kDefaultOutput, CB_ADDSTRING, 0, LPARAM("Default"));
  for (const char* name : kFormatNames)
    SendDlgItemMessageA(m_Dlg, kDefaultOutput, CB_ADDSTRING, 0, LPARAM(name));
  Refresh();
  // Raised only after the controls are filled, so that messages sent during the first activation
  // do not mark the page dirty.
  m_active = true;
  return S_OK;
}

// For example, format index 1 (YV12) gives slot 4 and index 7 (RGB24) gives slot 2. Index 0 or
// anything above 7 gives -1.
int DecoderParametersPage::FormatSlot() const {
  return m_formatIndex >= 1 && m_formatIndex <= 7 ? kFormatSlots[m_formatIndex - 1] : -1;
}

// Works from the low four bits of m_editing: 5 yields Weave and Bob-or-Weave, while 0 or 8 and
// above yields an empty list. The order matters, since RefreshDisplayList and ReadControls both
// match list positions to this vector.
std::vector<DWORD> DecoderParametersPage::DisplayModes() const {
  const DWORD accepted = m_editing & 0xF;
  if (accepted < 1 || accepted > 7) return {};
  std::vector<DWORD> modes;
  if (accepted & 1) modes.push_back(kWeave);
  if (accepted & 2) modes.push_back(kBob);
  if (accepted & 4) modes.push_back(kBobOrWeave);
  return modes;
}

void DecoderParametersPage::RefreshDisplayList() {
  SendDlgItemMessageA(m_Dlg, kDisplay, CB_RESETCONTENT, 0, 0);
  const std::vector<DWORD> modes = DisplayModes();
  if (modes.empty()) SendDlgItemMessageA(m_Dlg, kDisplay, CB_ADDSTRING, 0, LPARAM("None"));
  for (DWORD mode : modes)
    SendDlgItemMessageA(m_Dlg, kDisplay, CB_ADDSTRING, 0, LPARAM(ModeName(mode)));
  // The item of the chosen mode, else the last one.
  size_t chosen = modes.empty() ? 0 : modes.size() - 1;
  // With m_editing at 0x27 the three modes are listed and 0x20 selects item 1. With 0x43 only
  // Weave and Bob are listed, 0x40 matches neither, and the last item, Bob, stays selected.
  for (size_t i = 0; i < modes.size(); ++i)
    if (modes[i] == (m_editing & 0xF0)) chosen = i;
  SendDlgItemMessageA(m_Dlg, kDisplay, CB_SETCURSEL, chosen, 0);
  EnableWindow(GetDlgItem(m_Dlg, kDisplay), !m_running && modes.size() > 1);
}

void DecoderParametersPage::Refresh() {
  // Setting an edit box's text sends WM_COMMAND to the dialog before the call returns, so the flag
  // must stay up until the last box is written.
  g_updatingEdits = true;
  SetDlgItemInt(m_Dlg, kDelivered, UINT(m_delivered), TRUE);
  SetDlgItemInt(m_Dlg, kDropped, UINT(m_dropped), TRUE);
  const int slot = FormatSlot();
  SetDlgItemTextA(m_Dlg, kOutputFormat, slot < 0 ? "None" : kFormatNames[m_formatIndex - 1]);
  // m_editing is a working copy of the current format's value, compared with the stored one on
  // apply. It must be set before RefreshDisplayList, which derives its items from it.
  m_editing = slot < 0 ? 0 : m_formats[slot];
  RefreshDisplayList();
  SendDlgItemMessageA(m_Dlg, kDefaultOutput, CB_SETCURSEL, m_settings[kPreferred], 0);
  EnableWindow(GetDlgItem(m_Dlg, kDefaultOutput), !m_running);
  if (m_settings[kPictureTypes] <= 2)
    CheckDlgButton(m_Dlg, kDecodeIpb + int(m_settings[kPictureTypes]), BST_CHECKED);
  CheckDlgButton(m_Dlg, kHalfToFull, m_settings[kHalf] ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_Dlg, kDropFlag, m_settings[kDrop] ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(m_Dlg, kIgnoreQuality, m_settings[kIgnore] ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(m_Dlg, kHalfToFull), !m_running);
  // The range has to be set before the positions, because a trackbar clamps a position to its
  // current range and a negative value would otherwise be lost.
  for (int bar : {kBrightnessBar, kContrastBar})
    SendDlgItemMessageA(m_Dlg, bar, TBM_SETRANGE, TRUE, MAKELPARAM(-100, 100));
  SendDlgItemMessageA(m_Dlg, kBrightnessBar, TBM_SETPOS, TRUE, m_brightness);
  SendDlgItemMessageA(m_Dlg, kContrastBar, TBM_SETPOS, TRUE, m_contrast);
  SetDlgItemInt(m_Dlg, kBrightnessValue, UINT(m_brightness), TRUE);
  SetDlgItemInt(m_Dlg, kContrastValue, UINT(m_contrast), TRUE);
  g_updatingEdits = false;
}

void DecoderParametersPage::ReadControls() {
  m_settings[kPictureTypes] = 0;
  // Counting down lets the lowest checked button win, and with none checked the value stays 0,
  // Decode IPB.
  for (int i = 2; i >= 0; --i)
    if (IsDlgButtonChecked(m_Dlg, kDecodeIpb + i) == BST_CHECKED)
      m_settings[kPictureTypes] = DWORD(i);
  const LRESULT preferred = SendDlgItemMessageA(m_Dlg, kDefaultOutput, CB_GETCURSEL, 0, 0);
  // With no selection CB_GETCURSEL returns -1, which is stored as 0. The comparison below then
  // differs, and the list is moved to "Default" to agree with the stored value.
  m_settings[kPreferred] = preferred >= 0 && preferred <= 7 ? DWORD(preferred) : 0;
  if (DWORD(preferred) != m_settings[kPreferred])
    SendDlgItemMessageA(m_Dlg, kDefaultOutput, CB_SETCURSEL, 0, 0);
  const std::vector<DWORD> modes = DisplayModes();
  LRESULT item = SendDlgItemMessageA(m_Dlg, kDisplay, CB_GETCURSEL, 0, 0);
  if (item < 0 || size_t(item) >= modes.size()) item = 0;
  // Only the mode bits are replaced: picking the first item while m_editing is 0x27 gives 0x17.
  // When the list holds just "None" there is no mode to add, and the accepted bits remain alone.
  m_editing = (m_editing & 0xF) + (modes.empty() ? 0 : modes[size_t(item)]);
  m_settings[kHalf] = IsDlgButtonChecked(m_Dlg, kHalfToFull);
  m_settings[kDrop] = IsDlgButtonChecked(m_Dlg, kDropFlag);
  m_settings[kIgnore] = IsDlgButtonChecked(m_Dlg, kIgnoreQuality);
}

INT_PTR DecoderParametersPage::OnReceiveMessage(HWND window, UINT message, WPARAM wParam,
                                                LPARAM lParam) {
  // Either trackbar arrives here, so both positions are read again. The flag covers only the edit
  // box writes and is lowered before the test below, which lets the scroll itself count as an
  // edit.
  if (message == WM_HSCROLL) {
    g_updatingEdits = true;
    m_brightness = LONG(SendDlgItemMessageA(m_Dlg, kBrightnessBar, TBM_GETPOS, 0, 0));
    m_contrast = LONG(SendDlgItemMessageA(m_Dlg, kContrastBar, TBM_GETPOS, 0, 0));
    SetDlgItemInt(m_Dlg, kBrightnessValue, UINT(m_brightness), TRUE);
    SetDlgItemInt(m_Dlg, kContrastValue, UINT(m_contrast), TRUE);
    g_updatingEdits = false;
  }
  if (message != WM_HSCROLL && message != WM_COMMAND)
    return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
  if (!g_updatingEdits && m_active) {
    ReadControls();
    SetDirty();
  }
  return 1;
}

HRESULT DecoderParametersPage::OnApplyChanges() {
  if (!m_connected) return S_OK;
  ReadControls();
  const int slot = FormatSlot();
  // The notice appears only when the current format's value has changed. The new value must be
  // stored in its slot before SetFormatSettings, which sends the seven slots and not m_editing.
  if (slot >= 0 && m_editing != m_formats[slot]) {
    MessageBoxA(m_Dlg, "The Bob Weave format change will take effect at your next session.",
                "Bob Weave Format Change", MB_ICONINFORMATION | MB_TASKMODAL);
    m_formats[slot] = m_editing;
  }
  const DWORD* s = m_settings;
  m_pSettings->SetDecoderSettings(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], m_brightness,
                                  m_contrast);
  const DWORD* f = m_formats;
  m_pSettings->SetFormatSettings(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  // Reading back replaces the page's values with those the filter now reports, so the controls
  // show what it holds and not merely what was asked for.
  ReadFilter();
  Refresh();
  return S_OK;
}

}  // namespace kalemdec
