#include "app/HarSaver.h"

#include "app/ErrorBox.h"
#include "app/PacketLogView.h"
#include "app/StringGrid.h"
#include "monitor/CapturedPosts.h"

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

HarSaver::HarSaver(QWidget *window, const PacketLogView *log, StringGrid *postGrid,
                   std::function<std::vector<CapturedPost>()> posts)
    : QObject(window), m_window(window), m_log(log), m_posts(std::move(posts)),
      m_files(new RecordFileSaver(QUORVEL_VERSION, this))
{
    connect(m_files, &RecordFileSaver::finished, this, &HarSaver::finish);
    postGrid->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(postGrid, &QWidget::customContextMenuRequested, this,
            [this, postGrid](const QPoint &at) {
                QMenu menu;
                menu.addAction(SaveCaption, this, [this] {
                    handlerEdge([this] {
                        const QString name = askFileName(Kind::Har);
                        if (!name.isEmpty())
                            savePosts(name);
                    });
                });
                menu.exec(postGrid->viewport()->mapToGlobal(at));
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
    QString name = QFileDialog::getSaveFileName(m_window, har ? SaveCaption : SaveTextCaption,
                                                QString(), har ? kFilter : kTextFilter);
    if (!name.isEmpty() && !name.endsWith(suffix, Qt::CaseInsensitive))
        name += suffix;
    return name;
}

void HarSaver::saveRecord(const QString &fileName)
{
    m_files->saveRecord(m_log->sharedRecord(), Kind::Har, fileName);
}

void HarSaver::saveRecordText(const QString &fileName)
{
    m_files->saveRecord(m_log->sharedRecord(), Kind::Text, fileName);
}

void HarSaver::savePosts(const QString &fileName)
{
    // A copy: the window may capture more while the file is written.
    m_files->savePosts(m_posts(), fileName);
}

void HarSaver::finish(Kind kind, const QString &fileName, long long count, const QString &error)
{
    const bool har = kind == Kind::Har;
    if (count < 0) {
        QMessageBox box(QMessageBox::Critical, har ? kErrorCaption : kTextErrorCaption,
                        (har ? kErrorStart : kTextErrorStart) + error, QMessageBox::Ok, m_window);
        box.exec();
        return;
    }
    if (har)
        emit saved(fileName, count);
    else
        emit savedText(fileName, count);
}

} // namespace quorvel
