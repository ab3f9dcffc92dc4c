// Saving the traffic record (as HAR or as the log's text) or the captured POSTs (as HAR) into a
// file, off the UI thread through runOffThread: the job shares the record and copies the
// POSTs. A save cut short because the saver went removes its half-written file; the saver
// waits for nothing when it goes. Lives on the UI thread.
#pragma once

#include "common/OffThread.h"
#include "monitor/CapturedPosts.h"
#include "monitor/TrafficRecord.h"

#include <QObject>
#include <QString>

#include <memory>
#include <string>
#include <vector>

namespace quorvel {

class RecordFileSaver : public QObject
{
    Q_OBJECT
public:
    enum class Format { Har, Text };

    // creatorVersion: the program's version, written into the HAR files.
    explicit RecordFileSaver(std::string creatorVersion, QObject *parent = nullptr);

    // Each returns at once, the file created; `finished` follows on this object's thread. A file
    // that cannot be created is told at once, by `finished` before the call returns.
    void saveRecord(const std::shared_ptr<const TrafficRecord> &record, Format format,
                    const QString &fileName);
    void savePosts(std::vector<CapturedPost> posts, const QString &fileName);
    // Saves started whose `finished` has not come yet.
    bool busy() const { return m_running > 0; }

signals:
    // count: the HAR entries or the text's lines written; -1 when the file could not be
    // written, with the system's reason.
    void finished(quorvel::RecordFileSaver::Format format, const QString &fileName, long long count,
                  const QString &error);

private:
    using Writer = std::function<long long(const std::function<bool(const std::string &)> &)>;
    void start(Format format, const QString &fileName, Writer writer);

    std::string m_creatorVersion;
    int m_running = 0;
};

} // namespace quorvel
