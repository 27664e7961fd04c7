#include "uHelp.h"

#include "ui_frmHelp.h"

#include <QFile>
#include <QFontDatabase>
#include <QStyle>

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
    QFile sample(QStringLiteral(":/help/sample.ini"));
    if (sample.open(QIODevice::ReadOnly))
        memo->setPlainText(QString::fromUtf8(sample.readAll()));

    btnClose->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    connect(btnClose, &QPushButton::clicked, this, &QDialog::close);
    connect(memo, &QPlainTextEdit::textChanged, this, &TfrmHelp::memoChange);
}

TfrmHelp::~TfrmHelp() = default;

void TfrmHelp::ShowHelp()
{
    auto *form = new TfrmHelp();
    // The shown window frees itself however it is closed.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->exec();
}

void TfrmHelp::memoChange() {}

} // namespace vardel
