#include "app/FrmQuorvel.h"

#include "common/CodePages.h"

#include <QComboBox>

namespace quorvel {

namespace {
const QString kCodePageFile = QStringLiteral("CodePages.lst");
} // namespace

void TFormQuorvel::FillListLang()
{
    // A missing or unreadable list leaves the automatic item alone, silently.
    for (const CodePageItem &item : readCodePageList(ProgramDir + kCodePageFile))
        ComboBoxLang->addItem(item.caption, item.value);
    ComboBoxLang->setCurrentIndex(0);
}

} // namespace quorvel
