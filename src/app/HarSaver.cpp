#include "app/HarSaver.h"

#include "app/FrmQuorvel.h"
#include "app/PacketLogView.h"
#include "app/StringGrid.h"

#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>

namespace quorvel {

const QString HarSaver::SaveCaption = QStringLiteral("保存为 HAR...");
const QString HarSaver::SaveTextCaption = QStringLiteral("保存为文本...");

namespace {

const QString kFilter = QStringLiteral("HAR (*.har)");
const QString kTextFilter = QStringLiteral("文本文件 (*.txt)");
const QString kErrorCaption = QStringLiteral("保存为 HAR");
const QString kTextErrorCaption = QStringLiteral("保存为文本");
const QString kErrorStart = QStringLiteral("无法保存 HAR 文件：");
const QString kTextErrorStart = QStringLiteral("无法保存文本文件：");

} // namespace

HarSaver::HarSaver(TFormQuorvel *form)
    : QObject(form), m_form(form), m_files(new RecordFileSaver(QUORVEL_VERSION, this))
{
    connect(m_files, &RecordFileSaver::finished, this, &HarSaver::finish);
    m_form->RzStringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_form->RzStringGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) {
                QMenu menu;
                menu.addAction(SaveCaption, this, [this] {
                    const QString name = askFileName(Kind::Har);
                    if (!name.isEmpty())
                        savePosts(name);
                });
                menu.exec(m_form->RzStringGrid1->viewport()->mapToGlobal(at));
            });
}

void HarSaver::askAndSaveRecord()
{
    const QString name = askFileName(Kind::Har);
    if (!name.isEmpty())
        saveRecord(name);
}

void HarSaver::askAndSaveRecordText()
{
    const QString name = askFileName(Kind::Text);
    if (!name.isEmpty())
        saveRecordText(name);
}

QString HarSaver::askFileName(Kind kind)
{
    const bool har = kind == Kind::Har;
    const QLatin1String suffix(har ? ".har" : ".txt");
    QString name = QFileDialog::getSaveFileName(m_form, har ? SaveCaption : SaveTextCaption,
                                                QString(), har ? kFilter : kTextFilter);
    if (!name.isEmpty() && !name.endsWith(suffix, Qt::CaseInsensitive))
        name += suffix;
    return name;
}

void HarSaver::saveRecord(const QString &fileName)
{
    m_files->saveRecord(m_form->findChild<PacketLogView *>()->sharedRecord(), Kind::Har, fileName);
}

void HarSaver::saveRecordText(const QString &fileName)
{
    m_files->saveRecord(m_form->findChild<PacketLogView *>()->sharedRecord(), Kind::Text, fileName);
}

void HarSaver::savePosts(const QString &fileName)
{
    // A copy: the window may capture more while the file is written.
    m_files->savePosts(m_form->capturedPosts().posts(), fileName);
}

void HarSaver::finish(Kind kind, const QString &fileName, long long count, const QString &error)
{
    const bool har = kind == Kind::Har;
    if (count < 0) {
        QMessageBox box(QMessageBox::Critical, har ? kErrorCaption : kTextErrorCaption,
                        (har ? kErrorStart : kTextErrorStart) + error, QMessageBox::Ok, m_form);
        box.exec();
        return;
    }
    if (har)
        emit saved(fileName, count);
    else
        emit savedText(fileName, count);
}

} // namespace quorvel
