// The application object: routes every error escaping an event handler into the standard
// error box, so that no event can end the program.
#pragma once

#include <QApplication>

namespace quorvel {

class QuorvelApplication : public QApplication
{
    Q_OBJECT
public:
    QuorvelApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace quorvel
