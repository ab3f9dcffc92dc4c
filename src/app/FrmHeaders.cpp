#include "app/FrmHeaders.h"

namespace quorvel {

TFormHeaders *FormHeaders = nullptr;

TFormHeaders::TFormHeaders(QWidget *parent) : QDialog(parent)
{
    FormHeaders = this;
    setObjectName(QStringLiteral("FormHeaders"));
}

} // namespace quorvel
