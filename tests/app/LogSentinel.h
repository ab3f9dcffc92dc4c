// A sentinel for "nothing more came to the traffic log".
#pragma once

#include "WaitFor.h"

#include "app/PacketLogView.h"

#include <QPlainTextEdit>

namespace quorvel::test {

// The log's view shows its record in order, so once a line added to the record now is shown,
// so is everything the proxy handed over before it. Adds the line `sentinel`, waits until the
// memo (which must follow the log's end) shows it and answers the memo's text before it.
inline bool logBeforeSentinel(QObject &window, QPlainTextEdit &memo, const QString &sentinel,
                              QString &before)
{
    auto *view = window.findChild<PacketLogView *>();
    if (!view)
        return false;
    TrafficEvent marker;
    marker.line = sentinel.toStdString();
    view->record().add(marker);
    view->changed();
    if (!waitFor([&] { return memo.toPlainText().contains(sentinel); }, 10000))
        return false;
    const QString text = memo.toPlainText();
    before = text.left(text.indexOf(sentinel));
    if (before.endsWith(QLatin1Char('\n')))
        before.chop(1);
    return true;
}

} // namespace quorvel::test
