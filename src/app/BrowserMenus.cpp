#include "app/BrowserMenus.h"

#include "app/ErrorBox.h"
#include "platform/BrowserControl.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>

#include <memory>

namespace quorvel {

namespace {

const QString kPrintCaption = QStringLiteral("打印...");
const QString kSavePdfCaption = QStringLiteral("另存为 PDF...");
const QString kSavePdfTitle = QStringLiteral("另存为 PDF");
const QString kPdfFilter = QStringLiteral("PDF (*.pdf)");

void printWithDialog(QWidget *window, BrowserControl *control)
{
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(printer.get(), window);
    dialog.setObjectName(QStringLiteral("PrintDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    control->print(printer);
}

void saveAsPdf(QWidget *window, BrowserControl *control)
{
    const QString path = QFileDialog::getSaveFileName(
        window, kSavePdfTitle, QDir::home().filePath(QStringLiteral("page.pdf")), kPdfFilter);
    if (!path.isEmpty())
        control->printToPdf(path);
}

} // namespace

void addPrintCommands(QWidget *window, BrowserControl *control)
{
    auto *print = new QAction(kPrintCaption, control);
    print->setObjectName(QStringLiteral("PrintAction"));
    print->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    print->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    control->addAction(print);
    QObject::connect(print, &QAction::triggered, control,
                     [window, control] { handlerEdge([&] { printWithDialog(window, control); }); });
    QObject::connect(control, &BrowserControl::contextMenuAboutToShow, control,
                     [window, control, print](QMenu *menu) {
                         menu->addSeparator();
                         menu->addAction(print);
                         QAction *pdf = menu->addAction(kSavePdfCaption);
                         QObject::connect(pdf, &QAction::triggered, control, [window, control] {
                             handlerEdge([&] { saveAsPdf(window, control); });
                         });
                     });
    // A printout that failed is an error like any other: the standard box tells why.
    QObject::connect(control, &BrowserControl::printFinished, control, [](const QString &error) {
        if (!error.isEmpty())
            showStandardError(error);
    });
}

} // namespace quorvel
