// Dialogs from templates: the controls and their calls, the procedure's messages, text
// placement by DrawTextA and the message-box record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui_helpers.h"

namespace {

// The gap after kRadio is needed: the second and third radio buttons use kRadio + 1 and kRadio +
// 2, which are 13 and 14.
enum { kEdit = 10, kCheck = 11, kRadio = 12, kCombo = 15, kBar = 16, kLabel = 17 };

// Positions and sizes are in dialog units, not pixels; the first test works out the conversion.
// The three radio buttons follow one another and act as one group, so clicking one clears the
// others.
const Kr4DialogItem kItems[] = {
    {"EDIT", kEdit, "start", 4, 4, 60, 12, WS_VISIBLE, 0},
    {"BUTTON", kCheck, "Check", 4, 20, 60, 10, BS_AUTOCHECKBOX | WS_VISIBLE, 0},
    {"BUTTON", kRadio, "One", 4, 34, 40, 10, BS_AUTORADIOBUTTON | WS_VISIBLE, 0},
    {"BUTTON", kRadio + 1, "Two", 48, 34, 40, 10, BS_AUTORADIOBUTTON | WS_VISIBLE, 0},
    {"BUTTON", kRadio + 2, "Three", 92, 34, 40, 10, BS_AUTORADIOBUTTON | WS_VISIBLE, 0},
    {"COMBOBOX", kCombo, "", 4, 48, 60, 12, CBS_DROPDOWNLIST | WS_VISIBLE, 0},
    {TRACKBAR_CLASSA, kBar, "", 4, 64, 100, 16, WS_VISIBLE, 0},
    {"STATIC", kLabel, "Label", 4, 84, 60, 10, SS_CENTER | WS_VISIBLE | WS_DISABLED, 0},
};
const Kr4DialogTemplate kTemplate = {
    WS_CHILD | WS_VISIBLE | DS_SETFONT,   160, 100, "MS Sans Serif", 8, kItems,
    int(sizeof kItems / sizeof kItems[0])};

// What the procedure saw.
struct Seen {
  LPARAM initParam = 0;
  std::vector<WPARAM> commands;
};
// The dialog procedure is a plain function without a context argument, so it reaches the running
// test's record through this pointer. It must be set whenever a dialog can receive messages.
Seen* g_seen = nullptr;

// A nonzero result marks the message as handled; the zero for the rest leaves them to the default
// handling.
INT_PTR Proc(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) g_seen->initParam = lParam;
  if (message == WM_COMMAND) g_seen->commands.push_back(wParam);
  return message == WM_INITDIALOG || message == WM_COMMAND;
}

class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // Set before the dialog is created, because WM_INITDIALOG arrives during Kr4CreateDialog and
    // the procedure writes through the pointer.
    g_seen = &seen_;
    host_ = gui_test::MakeWindow(0, 0, 300, 200);
    dialog_ = Kr4CreateDialog(&kTemplate, host_, Proc, 1234);
    ASSERT_NE(dialog_, 0u);
  }
  void TearDown() override {
    // The dialog is a child of the host and goes with it. The pointer is cleared only afterwards,
    // in case a message still arrives during destruction.
    DestroyWindow(host_);
    g_seen = nullptr;
  }
  Seen seen_;
  HWND host_ = 0, dialog_ = 0;
};

TEST_F(DialogTest, ControlsAreMadeInDialogUnitsAndTheProcedureGetsItsParameter) {
  EXPECT_EQ(seen_.initParam, 1234);
  RECT dialogRect, editRect;
  GetWindowRect(dialog_, &dialogRect);
  GetWindowRect(GetDlgItem(dialog_, kEdit), &editRect);
  // A horizontal unit is 6/4 of a pixel, so 160 units make 240 and the edit box's offset of 4
  // makes 6. A vertical unit is 13/8, so 100 units make 162.5, cut to 162.
  EXPECT_EQ(dialogRect.right - dialogRect.left, 240);  // 160 units across
  EXPECT_EQ(dialogRect.bottom - dialogRect.top, 162);  // 100 units down
  EXPECT_EQ(editRect.left - dialogRect.left, 6);
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog_, kCombo)), kCombo);
  EXPECT_EQ(GetDlgItem(dialog_, 99), 0u);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog_, kLabel)));
  // EnableWindow returns the earlier state, TRUE if the window was disabled, and not whether the
  // call worked; hence FALSE the second time.
  EXPECT_TRUE(EnableWindow(GetDlgItem(dialog_, kLabel), TRUE));  // it was disabled
  EXPECT_FALSE(EnableWindow(GetDlgItem(dialog_, kLabel), TRUE));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog_, kLabel)));
}

TEST_F(DialogTest, TextNumbersAndButtonsKeepTheirState) {
  char text[16];
  EXPECT_EQ(GetDlgItemTextA(dialog_, kEdit, text, sizeof text), 5u);
  EXPECT_STREQ(text, "start");
  // The last argument decides how the same 32 bits are read: signed they are -42, unsigned
  // 4294967296 - 42 = 4294967254.
  ASSERT_TRUE(SetDlgItemInt(dialog_, kEdit, UINT(-42), TRUE));
  GetDlgItemTextA(dialog_, kEdit, text, sizeof text);
  EXPECT_STREQ(text, "-42");
  SetDlgItemInt(dialog_, kEdit, UINT(-42), FALSE);
  GetDlgItemTextA(dialog_, kEdit, text, sizeof text);
  EXPECT_STREQ(text, "4294967254");

  EXPECT_TRUE(CheckDlgButton(dialog_, kCheck, BST_CHECKED));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kCheck), BST_CHECKED);
  SendDlgItemMessageA(dialog_, kCheck, BM_CLICK, 0, 0);  // an automatic box toggles
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kCheck), BST_UNCHECKED);

  // Sets the first button directly, so that the click on the third has something to clear.
  CheckDlgButton(dialog_, kRadio, BST_CHECKED);
  SendDlgItemMessageA(dialog_, kRadio + 2, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kRadio), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, kRadio + 2), BST_CHECKED);
  // Only the two clicks notify the procedure; the CheckDlgButton calls above change state without
  // a WM_COMMAND.
  EXPECT_EQ(seen_.commands, (std::vector<WPARAM>{MAKEWPARAM(kCheck, BN_CLICKED),
                                                 MAKEWPARAM(kRadio + 2, BN_CLICKED)}));
}

TEST_F(DialogTest, TheListAndTheTrackbarKeepTheirItemsAndPosition) {
  for (const char* item : {"a", "bb", "ccc"})
    SendDlgItemMessageA(dialog_, kCombo, CB_ADDSTRING, 0, LPARAM(item));
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kCombo, CB_GETCOUNT, 0, 0), 3);
  // Adding strings selects nothing, so there is no current item until CB_SETCURSEL.
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kCombo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kCombo, CB_SETCURSEL, 2, 0), 2);
  char text[8];
  // Returns the length without the terminator; the buffer must have room for both.
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kCombo, CB_GETLBTEXT, 1, LPARAM(text)), 2);
  EXPECT_STREQ(text, "bb");
  // With three items the valid indexes are 0 to 2, so 7 is refused.
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kCombo, CB_SETCURSEL, 7, 0), CB_ERR);
  SendDlgItemMessageA(dialog_, kCombo, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kCombo, CB_GETCOUNT, 0, 0), 0);

  // The two limits travel as 16-bit halves of one parameter, so the negative one must be read back
  // with its sign.
  SendDlgItemMessageA(dialog_, kBar, TBM_SETRANGE, TRUE, MAKELPARAM(-100, 100));
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kBar, TBM_GETRANGEMIN, 0, 0), -100);
  // A position outside the range is clamped to the nearer limit: -250 becomes -100.
  SendDlgItemMessageA(dialog_, kBar, TBM_SETPOS, TRUE, -250);
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kBar, TBM_GETPOS, 0, 0), -100);
  SendDlgItemMessageA(dialog_, kBar, TBM_SETPOS, TRUE, 30);
  EXPECT_EQ(SendDlgItemMessageA(dialog_, kBar, TBM_GETPOS, 0, 0), 30);
}

TEST_F(DialogTest, DrawTextMeasuresAlignsAndIsRecorded) {
  HDC dc = GetDC(dialog_);
  SelectObject(dc, GetStockObject(ANSI_VAR_FONT));
  SetTextColor(dc, RGB(0, 0, 255));
  // Discards whatever was recorded before, so the counts below include only this test's calls.
  Kr4TakeDrawnText();
  SIZE extent;
  GetTextExtentPoint32A(dc, "Right", 5, &extent);
  RECT measured{10, 20, 200, 300};
  // The return value is the text height. Only the right and bottom edges move, to the top-left
  // corner plus the text's extent.
  EXPECT_EQ(DrawTextA(dc, "Right", -1, &measured, DT_CALCRECT), extent.cy);
  EXPECT_EQ(measured.right, 10 + extent.cx);
  EXPECT_EQ(measured.bottom, 20 + extent.cy);
  EXPECT_TRUE(Kr4TakeDrawnText().empty());  // measuring draws nothing
  RECT box{10, 20, 200, 300};
  // A length of -1 means the text ends at its terminator. Right alignment keeps the edge at 200
  // and places the left one at 200 minus the text's width.
  DrawTextA(dc, "Right", -1, &box, DT_RIGHT | DT_NOCLIP);
  DrawTextA(dc, "Left", 4, &box, DT_LEFT);
  ReleaseDC(dialog_, dc);
  const std::vector<Kr4DrawnText> drawn = Kr4TakeDrawnText();
  ASSERT_EQ(drawn.size(), 2u);
  EXPECT_EQ(drawn[0].text, "Right");
  EXPECT_EQ(drawn[0].rect.right, 200);
  EXPECT_EQ(drawn[0].rect.left, 200 - extent.cx);
  EXPECT_EQ(drawn[0].color, RGB(0, 0, 255));
  EXPECT_EQ(drawn[1].rect.left, 10);
  EXPECT_EQ(drawn[1].rect.top, 20);
}

TEST_F(DialogTest, MessageBoxesAreRecordedAndAnsweredAtOnce) {
  // Empties the record first; taking it also clears it, as the last check confirms.
  Kr4TakeMessageBoxes();
  EXPECT_EQ(MessageBoxA(dialog_, "Saved.", "Note", MB_ICONINFORMATION), IDOK);
  // A null caption is recorded as "Error", and a yes/no box is answered with yes.
  EXPECT_EQ(MessageBoxA(0, "Go on?", nullptr, MB_YESNO), IDYES);
  const std::vector<Kr4MessageBoxRecord> boxes = Kr4TakeMessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].owner, dialog_);
  EXPECT_EQ(boxes[0].text, "Saved.");
  EXPECT_EQ(boxes[0].caption, "Note");
  EXPECT_EQ(boxes[1].caption, "Error");
  EXPECT_TRUE(Kr4TakeMessageBoxes().empty());
}

TEST_F(DialogTest, ThePaintedDialogShowsItsControlsOverItsBackground) {
  // Runs the queue until it is empty so that pending paint messages are handled before the pixels
  // are read.
  MSG msg;
  while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  Kr4Pixels pixels;
  ASSERT_TRUE(Kr4ReadWindow(dialog_, &pixels));
  ASSERT_EQ(pixels.width, 240);
  // Column 230 lies right of all the controls: the widest row ends at 132 units, which is 198
  // pixels.
  EXPECT_EQ(pixels.bgrx[size_t(pixels.width) * 150 + 230], 0xD4D0C8u);  // button face
  // The edit box is white inside its frame.
  EXPECT_EQ(pixels.bgrx[size_t(pixels.width) * 8 + 60], 0xFFFFFFu);
  gui_test::TempDir dir;
  EXPECT_TRUE(Kr4WritePng(dir.Path("dialog.png").c_str(), pixels));
}

}  // namespace
