#include "app/QuorvelApplication.h"

#include "app/ErrorBox.h"

namespace quorvel {

QuorvelApplication::QuorvelApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool QuorvelApplication::notify(QObject *receiver, QEvent *event)
{
    // Handlers are wrapped one by one; this is the last net for an error thrown from code the
    // window calls outside a handler, so that no event can end the program.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        showStandardError(describeCurrentException());
        return false;
    }
}

} // namespace quorvel
