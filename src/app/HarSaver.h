// "保存为 HAR..." on the "数据包" page and on the POST grid, and "保存为文本..." on the
// "数据包" page: a file dialog, then the traffic record or the captured POSTs written as a HAR
// file, or the whole log's text, off the UI thread by a RecordFileSaver; here only the dialogs.
// It puts the item into the POST grid's menu; the log page's menu calls askAndSaveRecord and
// askAndSaveRecordText. UI thread.
#pragma once

#include "monitor/RecordFileSaver.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QWidget;

namespace quorvel {

class PacketLogView;
class StringGrid;
struct CapturedPost;

class HarSaver : public QObject
{
    Q_OBJECT
public:
    static const QString SaveCaption;
    static const QString SaveTextCaption;

    // Saves the record `log` shows and the POSTs `posts` returns; puts its item into the POST
    // grid's menu. Its dialogs open over `window`, whose child it is.
    HarSaver(QWidget *window, const PacketLogView *log, StringGrid *postGrid,
             std::function<std::vector<CapturedPost>()> posts);

    // The log page's item (its menu is the window's): asks for a file, then saveRecord.
    void askAndSaveRecord();
    // Writes the file off the UI thread; `saved` follows with the number of entries, or an
    // error box tells why it failed.
    void saveRecord(const QString &fileName);
    void savePosts(const QString &fileName);
    // The whole log's text, every line as the page would show it, in UTF-8; `savedText`
    // follows with the number of lines.
    void askAndSaveRecordText();
    void saveRecordText(const QString &fileName);
    bool busy() const { return m_files->busy(); }

signals:
    void saved(const QString &fileName, long long entries);
    void savedText(const QString &fileName, long long lines);

private:
    using Kind = RecordFileSaver::Format;
    QString askFileName(Kind kind);
    void finish(Kind kind, const QString &fileName, long long count, const QString &error);

    QWidget *m_window;
    const PacketLogView *m_log;
    std::function<std::vector<CapturedPost>()> m_posts;
    // A child: when the window closes, a save still running stops at its next piece and its
    // file, which would be cut short, is removed.
    RecordFileSaver *m_files;
};

} // namespace quorvel
