#include "app/FrmQuorvel.h"

#include "common/CodePages.h"

#include <QComboBox>
#include <QFileInfo>

namespace quorvel {

namespace {
const QString kCodePageFile = QStringLiteral("CodePages.lst");
// The list the program is built with, for an installed program, which has no list beside it.
const QString kBuiltInCodePageFile = QStringLiteral(":/quorvel/CodePages.lst");
} // namespace

void TFormQuorvel::FillListLang()
{
    // A list beside the program is the user's own and wins, even when it cannot be read: then,
    // as for any unreadable list, the automatic item stays alone, silently. Only where there is
    // none does the built-in list serve.
    const QString besideProgram = ProgramDir + kCodePageFile;
    const QString path = QFileInfo::exists(besideProgram) ? besideProgram : kBuiltInCodePageFile;
    for (const CodePageItem &item : readCodePageList(path))
        ComboBoxLang->addItem(item.caption, item.value);
    ComboBoxLang->setCurrentIndex(0);
}

} // namespace quorvel
