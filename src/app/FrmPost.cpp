#include "app/FrmPost.h"

namespace quorvel {

TFormPost *FormPost = nullptr;

TFormPost::TFormPost(QWidget *parent) : QDialog(parent)
{
    FormPost = this;
    setObjectName(QStringLiteral("FormPost"));
}

} // namespace quorvel
