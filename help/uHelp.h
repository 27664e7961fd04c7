#pragma once

#include <QDialog>

#include <memory>

class QPlainTextEdit;
class QPushButton;

namespace Ui {
class frmHelp;
}

namespace vardel {

// Shows the annotated sample configuration.
class TfrmHelp : public QDialog {
    Q_OBJECT

public:
    explicit TfrmHelp(QWidget *parent = nullptr);
    ~TfrmHelp() override;

    // Opens a new help window modally; it frees itself when closed. Without
    // a screen the text goes to standard output instead.
    static void ShowHelp();
    // The annotated sample configuration, as UTF-8.
    static QByteArray SampleText();

    QPushButton *btnClose = nullptr;
    QPlainTextEdit *memo = nullptr;

    void memoChange();

private:
    std::unique_ptr<Ui::frmHelp> ui_;
};

} // namespace vardel
