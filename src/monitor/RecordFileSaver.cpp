#include "monitor/RecordFileSaver.h"

#include "monitor/HarExport.h"

#include <QFile>

namespace quorvel {

namespace {

struct SavedFile
{
    long long count = -1;
    QString error;
};

// On the worker: writes through the writer into the file, which is already open; once the
// job is asked to stop, the writer is refused its next piece and the cut file is removed.
SavedFile writeSavedFile(
    std::stop_token stop, std::shared_ptr<QFile> file,
    const std::function<long long(const std::function<bool(const std::string &)> &)> &writer)
{
    SavedFile saved;
    saved.count = writer([&](const std::string &piece) {
        if (stop.stop_requested())
            return false;
        return file->write(piece.data(), qint64(piece.size())) == qint64(piece.size());
    });
    if (saved.count < 0)
        saved.error = file->errorString();
    file->close();
    if (saved.count < 0 && stop.stop_requested())
        file->remove();
    return saved;
}

} // namespace

RecordFileSaver::RecordFileSaver(std::string creatorVersion, QObject *parent)
    : QObject(parent), m_creatorVersion(std::move(creatorVersion))
{
}

void RecordFileSaver::saveRecord(const std::shared_ptr<const TrafficRecord> &record, Format format,
                                 const QString &fileName)
{
    // The record is shared: it stays alive for the writer whoever else lets it go.
    if (format == Format::Har)
        start(format, fileName, [record, version = m_creatorVersion](const auto &sink) {
            return writeRecordHar(*record, version, sink);
        });
    else
        start(format, fileName,
              [record](const auto &sink) { return writeRecordText(*record, sink); });
}

void RecordFileSaver::savePosts(std::vector<CapturedPost> posts, const QString &fileName)
{
    start(Format::Har, fileName,
          [posts = std::move(posts), version = m_creatorVersion](const auto &sink) {
              return writePostsHar(posts, version, sink);
          });
}

void RecordFileSaver::start(Format format, const QString &fileName, Writer writer)
{
    auto file = std::make_shared<QFile>(fileName);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        emit finished(format, fileName, -1, file->errorString());
        return;
    }
    ++m_running;
    runOffThread(
        this, &writeSavedFile,
        [this, format, fileName](const SavedFile &saved) {
            --m_running;
            emit finished(format, fileName, saved.count, saved.error);
        },
        std::move(file), std::move(writer));
}

} // namespace quorvel
