// "保存为 HAR..." on the "数据包" page and on the POST grid: a file dialog, then the traffic
// record or the captured POSTs written as a HAR file on a worker thread. It puts the item
// into the POST grid's menu; the log page's menu calls askAndSaveRecord. UI thread.
#pragma once

#include <QObject>
#include <QString>

#include <thread>

namespace quorvel {

class TFormQuorvel;

class HarSaver : public QObject
{
    Q_OBJECT
public:
    static const QString SaveCaption;

    explicit HarSaver(TFormQuorvel *form);
    ~HarSaver() override;

    // The log page's item (its menu is the window's): asks for a file, then saveRecord.
    void askAndSaveRecord();
    // Writes the file off the UI thread; `saved` follows with the number of entries, or an
    // error box tells why it failed.
    void saveRecord(const QString &fileName);
    void savePosts(const QString &fileName);
    bool busy() const { return m_worker.joinable(); }

signals:
    void saved(const QString &fileName, long long entries);

private:
    QString askFileName();
    void finish(const QString &fileName, long long entries, const QString &error);

    TFormQuorvel *m_form;
    std::thread m_worker;
};

} // namespace quorvel
