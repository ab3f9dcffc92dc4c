#include "app/QuorvelApplication.h"

#include "app/ErrorBox.h"

namespace quorvel {

QuorvelApplication::QuorvelApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool QuorvelApplication::notify(QObject *receiver, QEvent *event)
{
    // Every handler turns its own errors into the error box at its edge (handlerEdge): an
    // exception must not travel through the event loop, which does not carry them. This is
    // only the last net, so that a handler that forgot cannot end the program; it says so.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        const QString message = describeCurrentException();
        qCritical("an error reached the event loop past its handler: %s", qUtf8Printable(message));
        showStandardError(message);
        return false;
    }
}

} // namespace quorvel
