/*
 * Routes every message box one of three ways. A test handler gets the request when one is set;
 * without a real display the text goes to stderr, or nowhere for error boxes; otherwise a modal
 * QMessageBox is shown. MessageDlg uses one table both to add Qt standard buttons for the flags
 * and to map the clicked button back to a modal result.
 */
#include "dialogs.h"

#include "platform/application.h"
#include "rules/text.h"
#include "window.h"

#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace vardel {

namespace {
// The handler is empty until a test sets it, and while it is set it answers every box.
std::function<int(const DialogRequest &)> g_handler;

QString BoxText(const std::string &text) { return QString::fromStdString(WithLineFeeds(text)); }

// mtCustom, and any value without a case, gets no icon.
QMessageBox::Icon IconOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning: return QMessageBox::Warning;
    case mtError: return QMessageBox::Critical;
    case mtInformation: return QMessageBox::Information;
    case mtConfirmation: return QMessageBox::Question;
    case mtCustom: break;
    }
    return QMessageBox::NoIcon;
}
} // namespace

int MessageDlg(const std::string &caption, const std::string &text, TMsgDlgType type,
               unsigned buttons)
{
    if (g_handler)
        return g_handler(DialogRequest{caption, text, type, buttons});
    // Without a screen nobody can answer: the box counts as closed unanswered.
    if (!HasRealDisplay()) {
        WriteToStderr(text);
        return mrCancel;
    }
    QMessageBox box(IconOf(type), QString::fromStdString(caption), BoxText(text));
    struct Pair {
        TMsgDlgBtn flag;
        QMessageBox::StandardButton button;
        int result;
    };
    // Each row ties a flag to a Qt button and to the result returned when that button is chosen.
    static const Pair pairs[] = {{mbYes, QMessageBox::Yes, mrYes},
                                 {mbNo, QMessageBox::No, mrNo},
                                 {mbOK, QMessageBox::Ok, mrOk},
                                 {mbCancel, QMessageBox::Cancel, mrCancel}};
    for (const Pair &p : pairs)
        if (buttons & p.flag)
            box.addButton(p.button);
    const int chosen = box.exec();
    // A result that matches no added row falls through to mrCancel.
    for (const Pair &p : pairs)
        if (chosen == p.button)
            return p.result;
    return mrCancel;
}

void ShowMessage(const std::string &text)
{
    if (g_handler) {
        // The handler's result is ignored, since this box asks nothing.
        g_handler(DialogRequest{std::string(), text, mtCustom, mbOK});
        return;
    }
    if (!HasRealDisplay()) {
        WriteToStderr(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Vardel"), BoxText(text), QMessageBox::Ok);
    box.exec();
}

void ShowErrorBox(const std::string &text)
{
    if (g_handler) {
        g_handler(DialogRequest{"Vardel", text, mtError, mbOK});
        return;
    }
    // Unlike the other two boxes, an error box without a display writes nothing to stderr.
    if (!HasRealDisplay())
        return;
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Vardel"), BoxText(text), QMessageBox::Ok);
    box.exec();
}

void SetDialogHandlerForTesting(std::function<int(const DialogRequest &)> handler)
{
    g_handler = std::move(handler);
}

} // namespace vardel
