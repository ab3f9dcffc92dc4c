/*
 * Turns errors into the one modal error box. handlerEdge runs a handler, catches anything it
 * throws and gets its text from describeCurrentException. showStandardError then shows that text,
 * ending in a full stop.
 */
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

void handlerEdge(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        showStandardError(describeCurrentException());
    }
}

QString describeCurrentException()
{
    try {
        // Rethrows the exception being handled, so this must run inside a catch block.
        throw;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (const QString &text) {
        return text;
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace quorvel
