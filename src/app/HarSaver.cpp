#include "app/HarSaver.h"

#include "app/FrmQuorvel.h"
#include "app/PacketLogView.h"
#include "app/StringGrid.h"
#include "monitor/HarExport.h"

#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>

#include <memory>

namespace quorvel {

const QString HarSaver::SaveCaption = QStringLiteral("保存为 HAR...");

namespace {

const QString kFilter = QStringLiteral("HAR (*.har)");
const QString kErrorCaption = QStringLiteral("保存为 HAR");
const QString kErrorStart = QStringLiteral("无法保存 HAR 文件：");

// Writes through a buffer of its own into the file; false once a write failed.
struct FileSink
{
    std::shared_ptr<QFile> file;
    bool operator()(const std::string &piece) const
    {
        return file->write(piece.data(), qint64(piece.size())) == qint64(piece.size());
    }
};

} // namespace

HarSaver::HarSaver(TFormQuorvel *form) : QObject(form), m_form(form)
{
    m_form->RzStringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_form->RzStringGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) {
                QMenu menu;
                menu.addAction(SaveCaption, this, [this] {
                    const QString name = askFileName();
                    if (!name.isEmpty())
                        savePosts(name);
                });
                menu.exec(m_form->RzStringGrid1->viewport()->mapToGlobal(at));
            });
}

void HarSaver::askAndSaveRecord()
{
    const QString name = askFileName();
    if (!name.isEmpty())
        saveRecord(name);
}

HarSaver::~HarSaver()
{
    if (m_worker.joinable())
        m_worker.join();
}

QString HarSaver::askFileName()
{
    QString name = QFileDialog::getSaveFileName(m_form, SaveCaption, QString(), kFilter);
    if (!name.isEmpty() && !name.endsWith(QLatin1String(".har"), Qt::CaseInsensitive))
        name += QLatin1String(".har");
    return name;
}

void HarSaver::saveRecord(const QString &fileName)
{
    if (m_worker.joinable())
        m_worker.join();
    auto file = std::make_shared<QFile>(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        finish(fileName, -1, file->errorString());
        return;
    }
    TrafficRecord *record = &m_form->findChild<PacketLogView *>()->record();
    m_worker = std::thread([this, file, fileName, record] {
        const long long entries = writeRecordHar(*record, QUORVEL_VERSION, FileSink{file});
        const QString error = entries < 0 ? file->errorString() : QString();
        file->close();
        QMetaObject::invokeMethod(
            this, [this, fileName, entries, error] { finish(fileName, entries, error); },
            Qt::QueuedConnection);
    });
}

void HarSaver::savePosts(const QString &fileName)
{
    if (m_worker.joinable())
        m_worker.join();
    // A copy: the window may capture more while the file is written.
    std::vector<CapturedPost> posts = m_form->capturedPosts().posts();
    auto file = std::make_shared<QFile>(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        finish(fileName, -1, file->errorString());
        return;
    }
    m_worker = std::thread([this, file, fileName, posts = std::move(posts)] {
        const long long entries = writePostsHar(posts, QUORVEL_VERSION, FileSink{file});
        const QString error = entries < 0 ? file->errorString() : QString();
        file->close();
        QMetaObject::invokeMethod(
            this, [this, fileName, entries, error] { finish(fileName, entries, error); },
            Qt::QueuedConnection);
    });
}

void HarSaver::finish(const QString &fileName, long long entries, const QString &error)
{
    if (m_worker.joinable())
        m_worker.join();
    if (entries < 0) {
        QMessageBox box(QMessageBox::Critical, kErrorCaption, kErrorStart + error, QMessageBox::Ok,
                        m_form);
        box.exec();
        return;
    }
    emit saved(fileName, entries);
}

} // namespace quorvel
