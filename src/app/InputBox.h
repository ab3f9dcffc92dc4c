// The modal input box: a caption, a prompt and an edit field holding a preset text. It returns
// what the user entered, or the preset when the user cancels.
#pragma once

#include <QString>

class QWidget;

namespace quorvel {

QString inputBox(QWidget *parent, const QString &caption, const QString &prompt,
                 const QString &preset);

} // namespace quorvel
