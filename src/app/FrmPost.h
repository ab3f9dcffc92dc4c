// The POST-parameter dialog.
#pragma once

#include <QDialog>

namespace quorvel {

class TFormPost : public QDialog
{
    Q_OBJECT
public:
    explicit TFormPost(QWidget *parent = nullptr);
};

extern TFormPost *FormPost;

} // namespace quorvel
