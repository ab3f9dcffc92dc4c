// The header dialog.
#pragma once

#include <QDialog>

namespace quorvel {

class TFormHeaders : public QDialog
{
    Q_OBJECT
public:
    explicit TFormHeaders(QWidget *parent = nullptr);
};

extern TFormHeaders *FormHeaders;

} // namespace quorvel
