// Showing a large fetched text without stalling the window: the decoding runs on a worker
// thread, and the memo receives the text in slices, one per turn of the event loop, so that
// no single step holds the UI thread for long.
#pragma once

#include "common/OffThread.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QPlainTextEdit;

namespace quorvel {

// Decodes bytes by a code-page selection into memo text (textForMemo of decodeBySelection) off
// the UI thread (runOffThread); the callback runs on this object's thread with the text, or with
// the decoder's error message. A later decode takes the place of one still running, whose
// callback then does not run; so does destroying the object.
class BackgroundDecoder : public QObject
{
public:
    using Done = std::function<void(const QString &text, const QString &error)>;
    explicit BackgroundDecoder(QObject *parent = nullptr) : QObject(parent) {}

    void decode(const QByteArray &bytes, const QString &selection, Done done);

private:
    OffThreadJob m_job;
};

// Replaces the memo's text by `text`, a slice per event-loop turn; `done` runs after the last
// slice. A later call, or clearing the memo's document, ends an unfinished fill (its `done`
// does not run).
void fillMemoInSlices(QPlainTextEdit *memo, const QString &text, std::function<void()> done);

} // namespace quorvel
