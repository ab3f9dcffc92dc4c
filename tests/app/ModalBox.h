// Answers the next modal message box of a window test and keeps what it showed.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

struct ModalAnswer
{
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int seen = 0;
    QMessageBox::StandardButton button = QMessageBox::Ok;

    // Polls from the event loop, so it can be armed before the call that opens the box.
    void arm(QMessageBox::StandardButton answer = QMessageBox::Ok)
    {
        button = answer;
        QTimer::singleShot(0, [this] { poll(); });
    }
    void poll()
    {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            ++seen;
            if (QAbstractButton *b = box->button(button))
                b->click();
            else
                box->accept();
            return;
        }
        QTimer::singleShot(10, [this] { poll(); });
    }
};

using ModalBoxCatcher = ModalAnswer;
