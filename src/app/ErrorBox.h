// The program's standard error box: the one way an error reaches the user.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

namespace quorvel {

// The application title, also the caption of the main window and of the standard error box.
inline constexpr char16_t kApplicationTitle[] = u"Quorvel";

// The message as the box shows it: a final "." added when it does not end in one.
QString standardErrorText(const QString &message);

// Modal box: the message, the application title as caption, an error icon and OK.
void showStandardError(const QString &message);

// The edge of an event handler: runs `handler`; an error that leaves it goes to the standard
// error box here, so that no exception travels into the event loop, which does not carry them.
void handlerEdge(const std::function<void()> &handler);

// Connects a signal to a handler that runs at its own edge (handlerEdge); the signal's
// arguments are not passed on.
template <class Sender, class Signal>
QMetaObject::Connection connectHandler(Sender *sender, Signal signal, QObject *context,
                                       std::function<void()> handler)
{
    return QObject::connect(sender, signal, context,
                            [handler = std::move(handler)](auto &&...) { handlerEdge(handler); });
}

// Text of an exception of any kind that may leave a handler.
QString describeCurrentException();

} // namespace quorvel
