#pragma once

#include <functional>
#include <string>

namespace vardel {

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };

// Buttons as bit flags, to be or-ed together.
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };

enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

struct DialogRequest {
    std::string caption;
    std::string text;
    TMsgDlgType type;
    unsigned buttons;
};

// A modal question box. Each carriage return in the text starts a new line.
// Returns the modal result of the button chosen; closing the box otherwise
// gives mrCancel.
int MessageDlg(const std::string &caption, const std::string &text, TMsgDlgType type,
               unsigned buttons);
// A modal box with an OK button.
void ShowMessage(const std::string &text);
// A modal error box titled with the program's name.
void ShowErrorBox(const std::string &text);

// Tests answer boxes through this instead of a person; the handler gets
// every request and returns the modal result. An empty handler restores the
// real boxes.
void SetDialogHandlerForTesting(std::function<int(const DialogRequest &)> handler);

} // namespace vardel
