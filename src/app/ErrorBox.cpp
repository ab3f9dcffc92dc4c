#include "app/ErrorBox.h"

#include <QMessageBox>

#include <exception>
#include <stdexcept>

namespace quorvel {

QString standardErrorText(const QString &message)
{
    if (message.endsWith(u'.'))
        return message;
    return message + u'.';
}

void showStandardError(const QString &message)
{
    QMessageBox box(QMessageBox::Critical, QString::fromUtf16(kApplicationTitle),
                    standardErrorText(message), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("StandardErrorBox"));
    box.exec();
}

QString describeCurrentException()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (const QString &text) {
        return text;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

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
