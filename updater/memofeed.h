#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <string>

class QPlainTextEdit;

namespace vardel {

// Hands log lines to the memo in batches, at most as often as the window
// paints: a layout pass and a scroll for every line cost more than the work
// that thousands of small files take. The memo shows the same lines in the
// same order, a batch later. While its view is at the bottom, each batch
// scrolls it to the newest line; once the user scrolls up, it stays there.
class TMemoFeed : public QObject {
    Q_OBJECT

public:
    TMemoFeed(QPlainTextEdit *memo, int intervalMs);
    void Add(const std::string &line);
    // Puts every pending line into the memo now.
    void Flush();

signals:
    // At once for every line, before it reaches the memo.
    void lineAdded(const QString &line);

private:
    QPlainTextEdit *memo_;
    QStringList pending_;
    QTimer timer_;
    int followedTop_ = -1; // the scroll position the last batch left, if it followed
};

} // namespace vardel
