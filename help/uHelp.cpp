#include "uHelp.h"

#include "platform/application.h"
#include "platform/gui/window.h"
#include "ui_frmHelp.h"

#include <QFile>
#include <QFontDatabase>
#include <QStyle>

#include <cstdio>

// The sample text lives in a static library, whose resources are registered
// only when asked for.
static void InitHelpResources() { Q_INIT_RESOURCE(help); }

namespace vardel {

TfrmHelp::TfrmHelp(QWidget *parent) : QDialog(parent), ui_(std::make_unique<Ui::frmHelp>())
{
    InitHelpResources();
    ui_->setupUi(this);
    btnClose = ui_->btnClose;
    memo = ui_->memo;

    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(9);
    memo->setFont(font);
    memo->setPlainText(QString::fromUtf8(SampleText()));
    // Qt would put the program's name into an empty title; a blank shows none.
    setWindowTitle(QStringLiteral(" "));

    btnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(memo, &QPlainTextEdit::textChanged, this, &TfrmHelp::memoChange);
}

TfrmHelp::~TfrmHelp() = default;

QByteArray TfrmHelp::SampleText()
{
    InitHelpResources();
    QFile sample(QStringLiteral(":/help/sample.ini"));
    return sample.open(QIODevice::ReadOnly) ? sample.readAll() : QByteArray();
}

void TfrmHelp::ShowHelp()
{
    // Nobody could close a window that reaches no screen: the text goes to
    // standard output, where it can be saved as a configuration.
    if (!HasRealDisplay()) {
        const QByteArray text = SampleText();
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        std::fflush(stdout);
        return;
    }
    auto *form = new TfrmHelp();
    // The shown window frees itself however it is closed.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->exec();
}

void TfrmHelp::memoChange() {}

} // namespace vardel
