#include "app/InputBox.h"

#include <QInputDialog>

namespace quorvel {

QString inputBox(QWidget *parent, const QString &caption, const QString &prompt,
                 const QString &preset)
{
    QInputDialog box(parent);
    box.setObjectName(QStringLiteral("InputBox"));
    box.setWindowTitle(caption);
    box.setLabelText(prompt);
    box.setTextValue(preset);
    box.setInputMode(QInputDialog::TextInput);
    return box.exec() == QDialog::Accepted ? box.textValue() : preset;
}

} // namespace quorvel
