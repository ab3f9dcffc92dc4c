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
const QString HarSaver::SaveTextCaption = QStringLiteral("保存为文本...");

namespace {

const QString kFilter = QStringLiteral("HAR (*.har)");
const QString kTextFilter = QStringLiteral("文本文件 (*.txt)");
const QString kErrorCaption = QStringLiteral("保存为 HAR");
const QString kTextErrorCaption = QStringLiteral("保存为文本");
const QString kErrorStart = QStringLiteral("无法保存 HAR 文件：");
const QString kTextErrorStart = QStringLiteral("无法保存文本文件：");

// Writes through a buffer of its own into the file; false once a write failed.
// Writes each piece; refuses the rest once the saver is being destroyed, which ends the writer.
struct FileSink
{
    std::shared_ptr<QFile> file;
    const std::atomic<bool> *stop;
    bool operator()(const std::string &piece) const
    {
        if (stop->load())
            return false;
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

HarSaver::~HarSaver()
{
    // The window is closing: a save still running stops at its next piece, and its file,
    // which would be cut short, is removed.
    m_stop = true;
    if (m_worker.joinable())
        m_worker.join();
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
    // Shared: the record outlives the window for as long as the writer reads it.
    const std::shared_ptr<TrafficRecord> record =
        m_form->findChild<PacketLogView *>()->sharedRecord();
    write(Kind::Har, fileName,
          [record](const auto &sink) { return writeRecordHar(*record, QUORVEL_VERSION, sink); });
}

void HarSaver::saveRecordText(const QString &fileName)
{
    const std::shared_ptr<TrafficRecord> record =
        m_form->findChild<PacketLogView *>()->sharedRecord();
    write(Kind::Text, fileName,
          [record](const auto &sink) { return writeRecordText(*record, sink); });
}

void HarSaver::savePosts(const QString &fileName)
{
    // A copy: the window may capture more while the file is written.
    write(Kind::Har, fileName, [posts = m_form->capturedPosts().posts()](const auto &sink) {
        return writePostsHar(posts, QUORVEL_VERSION, sink);
    });
}

void HarSaver::write(Kind kind, const QString &fileName, Writer writer)
{
    if (m_worker.joinable())
        m_worker.join();
    auto file = std::make_shared<QFile>(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        finish(kind, fileName, -1, file->errorString());
        return;
    }
    m_worker = std::thread([this, kind, file, fileName, writer = std::move(writer)] {
        const long long count = writer(FileSink{file, &m_stop});
        const QString error = count < 0 ? file->errorString() : QString();
        file->close();
        if (m_stop)
            file->remove();
        QMetaObject::invokeMethod(
            this, [this, kind, fileName, count, error] { finish(kind, fileName, count, error); },
            Qt::QueuedConnection);
    });
}

void HarSaver::finish(Kind kind, const QString &fileName, long long count, const QString &error)
{
    if (m_worker.joinable())
        m_worker.join();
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
