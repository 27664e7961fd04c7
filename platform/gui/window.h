#pragma once

class QWidget;

namespace vardel {

// Paints the window at most `perSecond` times a second, however often the
// event loop is asked to handle what is pending: during a download of many
// small files painting would otherwise cost more than the download.
void LimitPaintRate(QWidget *window, int perSecond);

// True when windows reach a real screen (not the offscreen or minimal
// platforms), so a message box can be answered by someone.
bool HasRealDisplay();
// Tests make HasRealDisplay answer this; -1 restores the real answer.
void SetRealDisplayForTesting(int present);

} // namespace vardel
