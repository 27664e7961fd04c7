#include "platform/filestream.h"
#include "platform/datetime.h"
#include "platform/fileutil.h"
#include "support/peer.h"
#include "support/app.h"

#include <QLocale>
#include <QPlainTextEdit>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

using namespace vardel;
using testsupport::AppFixture;
using testsupport::Exists;
using testsupport::MakeDirs;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Pins the default locale for one test and restores it afterwards.
class LocaleGuard {
public:
    explicit LocaleGuard(const QLocale &locale) { QLocale::setDefault(locale); }
    ~LocaleGuard() { QLocale::setDefault(saved_); }

private:
    QLocale saved_;
};

struct StampCase {
    const char *locale;
    QTime time;
    std::string expected;
};

// Whether `stamp` is the time stamp of a line logged between `before` and
// `after`: that of any second from the one to the other, however many a
// loaded machine took.
bool StampedBetween(const std::string &stamp, const QDateTime &before, const QDateTime &after)
{
    for (QDateTime t = before; t < after; t = t.addSecs(1))
        if (stamp == DateTimeToStr(t))
            return true;
    return stamp == DateTimeToStr(after);
}

} // namespace

TEST(DateTimeToStr, DateAndLongTimeOrDateAloneAtMidnight)
{
    const QDate day(2024, 3, 5);
    const StampCase cases[] = {
        {"hu_HU", QTime(0, 0, 0), "2024. 03. 05."},
        {"hu_HU", QTime(0, 0, 0, 500), "2024. 03. 05."},
        {"hu_HU", QTime(0, 0, 1), "2024. 03. 05. 0:00:01"},
        {"hu_HU", QTime(0, 1, 0), "2024. 03. 05. 0:01:00"},
        {"hu_HU", QTime(13, 5, 9, 999), "2024. 03. 05. 13:05:09"},
        {"C", QTime(0, 0, 0, 500), "5 Mar 2024"},
        {"C", QTime(23, 59, 59), "5 Mar 2024 23:59:59"},
    };
    for (const StampCase &c : cases) {
        LocaleGuard guard{QLocale(QString::fromLatin1(c.locale))};
        EXPECT_EQ(DateTimeToStr(QDateTime(day, c.time)), c.expected)
            << c.locale << " " << c.time.toString("HH:mm:ss.zzz").toStdString();
    }
}

TEST(Log, FileLineAndMemoLine)
{
    AppFixture app;
    TfrmMain &form = app.Create("");
    const std::string msg = "Árvíztűrő tükörfúrógép: ő ű";
    const QDateTime before = QDateTime::currentDateTime();
    Peer(form).Log(msg);
    const QDateTime after = QDateTime::currentDateTime();

    const std::string text = app.LogText();
    const std::string tail = ": " + msg + "\r\n";
    ASSERT_GT(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const std::string stamp = text.substr(0, text.size() - tail.size());
    EXPECT_TRUE(StampedBetween(stamp, before, after)) << stamp;
    Peer(form).FlushMemo();
    EXPECT_EQ(form.m->toPlainText().toStdString(), msg);
}

TEST(Log, LinesAppendInOrder)
{
    AppFixture app;
    TfrmMain &form = app.Create("");
    Peer(form).Log("első");
    Peer(form).Log("a\nb");
    Peer(form).Log("harmadik");
    EXPECT_EQ(testsupport::LogMessages(app.LogText()),
              (std::vector<std::string>{"első", "a\nb", "harmadik"}));
    Peer(form).FlushMemo();
    EXPECT_EQ(form.m->toPlainText().toStdString(), "első\na\nb\nharmadik");
}

TEST(Log, EmptyMessagesAreLines)
{
    AppFixture app;
    TfrmMain &form = app.Create("");
    const QDateTime before = QDateTime::currentDateTime();
    Peer(form).Log("");
    const QDateTime after = QDateTime::currentDateTime();
    const std::string text = app.LogText();
    ASSERT_GE(text.size(), 4u);
    EXPECT_EQ(text.substr(text.size() - 4), ": \r\n");
    EXPECT_TRUE(StampedBetween(text.substr(0, text.size() - 4), before, after));

    Peer(form).Log("");
    Peer(form).FlushMemo(); // an empty line in a batch of its own, then in one with others
    Peer(form).Log("b");
    Peer(form).Log("");
    Peer(form).FlushMemo();
    EXPECT_EQ(form.m->toPlainText().toStdString(), "\n\nb\n");
    EXPECT_EQ(form.m->document()->blockCount(), 4);
    EXPECT_EQ(testsupport::LogMessages(app.LogText()),
              (std::vector<std::string>{"", "", "b", ""}));
}

TEST(Log, ContinuesExistingLogOnItsLastLine)
{
    AppFixture app;
    WriteFile(app.Path("Vardel.log"), "régi sor\r\nfélbe");
    TfrmMain &form = app.Create("");
    Peer(form).Log("új");
    const std::string text = app.LogText();
    const std::string head = "régi sor\r\nfélbe";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string rest = text.substr(head.size());
    // The new line follows the old last byte directly.
    EXPECT_EQ(rest.find("\r\n"), rest.size() - 2);
    const std::string tail = ": új\r\n";
    ASSERT_GT(rest.size(), tail.size());
    EXPECT_EQ(rest.substr(rest.size() - tail.size()), tail);
}

TEST(Log, FailedWriteIgnored)
{
    AppFixture app;
    TfrmMain &form = app.Create("");
    Peer(form).Log("előtte");
    // A stream that cannot write stands in for a full disk.
    Peer(form).FLog() = std::make_unique<TFileStream>(app.Path("Vardel.log"),
                                             fmOpenRead | fmShareDenyNone);
    EXPECT_NO_THROW(Peer(form).Log("elveszik"));
    Peer(form).FlushMemo();
    EXPECT_EQ(form.m->toPlainText().toStdString(), "előtte\nelveszik");
    EXPECT_EQ(testsupport::LogMessages(app.LogText()), std::vector<std::string>{"előtte"});
}

// A line from a server may be megabytes long: the memo shows its beginning
// with a mark of what was left out, the file keeps it whole, and the cost
// stays linear in its length.
TEST(Log, AVeryLongLineIsCutInTheMemoOnly)
{
    AppFixture app;
    TfrmMain &form = app.Create("");
    // An accented letter across the cut: it is not split.
    const std::string msg = std::string(4095, 'x') + "ő" + std::string(4 << 20, 'y');
    Peer(form).Log(msg);
    Peer(form).Log("next");
    Peer(form).FlushMemo();
    EXPECT_EQ(testsupport::LogMessages(app.LogText()), (std::vector<std::string>{msg, "next"}));
    EXPECT_EQ(form.m->toPlainText().toStdString(),
              std::string(4095, 'x') + " … [+" + std::to_string(msg.size() - 4095) + " bájt]\nnext");

    const std::string fits(4096, 'z');
    Peer(form).Log(fits);
    Peer(form).FlushMemo();
    EXPECT_EQ(form.m->document()->lastBlock().text().toStdString(), fits);
}

// The file gets each line at once; the memo takes them in batches, as
// often as the window paints, in the same order.
TEST(Log, TheMemoTakesItsLinesInBatches)
{
    AppFixture app;
    TfrmMain &form = app.Create("");
    int batches = 0;
    QObject::connect(form.m, &QPlainTextEdit::textChanged, [&] { ++batches; });
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
        Peer(form).Log("sor " + std::to_string(i));
        if (i > 0)
            expected += '\n';
        expected += "sor " + std::to_string(i);
    }
    EXPECT_EQ(testsupport::LogMessages(app.LogText()).size(), 1000u);
    EXPECT_EQ(form.m->toPlainText(), QString());
    QElapsedTimer waited;
    waited.start();
    while (form.m->toPlainText().isEmpty() && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(form.m->toPlainText().toStdString(), expected);
    EXPECT_EQ(form.m->document()->blockCount(), 1000);
    EXPECT_EQ(batches, 1);
}

namespace {

// Writes a log of `size` bytes whose last bytes are `tail`, and returns it;
// the rest is a hole, so a large one costs nothing to make.
std::string WriteLogOfSize(const std::string &path, int64_t size, const std::string &tail)
{
    WriteFile(path, "");
    const auto hole = static_cast<size_t>(size) - tail.size();
    std::filesystem::resize_file(path, hole);
    std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    return std::string(hole, '\0') + tail;
}

// A whole file in one read: the fixtures' stream copy takes a second for
// the megabytes of a log at its bound.
std::string ReadLarge(const std::string &path)
{
    std::string text(std::filesystem::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

} // namespace

// A run starts a new log only when the old one has grown past the bound;
// the old one, whole, replaces the one kept from before.
TEST(Log, ALogPastTheBoundIsKeptAsTheOldLogAndANewOneBegins)
{
    struct Case {
        int64_t size;
        bool movedAside;
    };
    for (const Case c : {Case{kMaxLogBytes, false}, Case{kMaxLogBytes + 1, true}}) {
        SCOPED_TRACE(c.size);
        AppFixture app;
        const std::string before = WriteLogOfSize(app.Path("Vardel.log"), c.size, "régi utolsó sor\r\n");
        WriteFile(app.Path("Vardel.log.1"), "a még régebbi napló\r\n");
        ASSERT_EQ(FileSize(app.Path("Vardel.log")), c.size);

        TfrmMain &form = app.Create("");
        Peer(form).Log("új");

        // Compared without printing: a failure would show megabytes.
        const std::string log = ReadLarge(app.Path("Vardel.log"));
        if (c.movedAside) {
            EXPECT_TRUE(ReadLarge(app.Path("Vardel.log.1")) == before);
            ASSERT_LT(log.size(), 1000u);
            EXPECT_EQ(testsupport::LogMessages(log), std::vector<std::string>{"új"});
        } else {
            EXPECT_EQ(ReadFile(app.Path("Vardel.log.1")), "a még régebbi napló\r\n");
            ASSERT_GT(log.size(), before.size());
            EXPECT_TRUE(log.compare(0, before.size(), before) == 0);
            EXPECT_EQ(testsupport::LogMessages(log.substr(before.size())), std::vector<std::string>{"új"});
        }
    }
}

// Where the old log cannot go the run keeps writing it, and says why.
TEST(Log, ALogThatCannotBeMovedAsideIsAppendedTo)
{
    AppFixture app;
    const std::string before = WriteLogOfSize(app.Path("Vardel.log"), kMaxLogBytes + 1, "régi\r\n");
    MakeDirs(app.Path("Vardel.log.1/x"));

    TfrmMain &form = app.Create("");
    Peer(form).Log("új");

    const std::string log = ReadLarge(app.Path("Vardel.log"));
    ASSERT_GT(log.size(), before.size());
    EXPECT_TRUE(log.compare(0, before.size(), before) == 0);
    EXPECT_EQ(testsupport::LogMessages(log.substr(before.size())),
              (std::vector<std::string>{"A napló nem nevezhető át: " + app.Path("Vardel.log") + " -> " +
                                            app.Path("Vardel.log.1") + ": " + SysErrorMessage(EISDIR),
                                        "új"}));
    EXPECT_TRUE(Exists(app.Path("Vardel.log.1/x")));
}

// The lock on the log keeps a second instance out: one that finds the log
// held leaves it where it is, however large.
TEST(Log, ALogHeldByAnotherInstanceIsNotMovedAside)
{
    AppFixture app;
    WriteLogOfSize(app.Path("Vardel.log"), kMaxLogBytes + 1, "régi\r\n");
    TFileStream other(app.Path("Vardel.log"), fmOpenWrite | fmShareDenyWrite);

    EXPECT_THROW(app.Create(""), EFOpenError);

    EXPECT_FALSE(Exists(app.Path("Vardel.log.1")));
    EXPECT_EQ(FileSize(app.Path("Vardel.log")), kMaxLogBytes + 1);
}
