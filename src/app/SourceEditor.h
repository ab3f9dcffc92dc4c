// The source page's transfers (a file, the browsers' documents, the base element, the text put
// into the browser) and the browser page's design and code modes. Owns the file opener and the
// code view's state; the window forwards its buttons and check boxes to it.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QComboBox;
class QPlainTextEdit;
class QWidget;

namespace quorvel {

class BrowserControl;
class SourceFileOpener;
struct DocumentCompleteEvent;

class SourceEditor : public QObject
{
    Q_OBJECT
public:
    struct Views
    {
        QPlainTextEdit *memo = nullptr;     // the source text
        QComboBox *codePages = nullptr;     // the code-page selection
        BrowserControl *browser = nullptr;  // the browser page
        BrowserControl *codeView = nullptr; // code mode's view of the browser's document
        QWidget *dialogParent = nullptr;
    };
    SourceEditor(const Views &views, QObject *parent);
    ~SourceEditor() override;

    // Where the source text came from: the window's SourceAddress follows it.
    std::function<void(const QString &)> sourceAddressChanged;

    // The selected code page's value, or its caption when the value is empty.
    QString codePageSelection() const;

    // "来自浏览器" and "来自分析器": the control's address, then its document's source, if any.
    void takeSourceFrom(BrowserControl *control);
    // Reads and decodes the file off the UI thread; the memo and the address change when it
    // has arrived, or an error box tells why not.
    void openFile(const QString &fileName);
    bool isOpeningFile() const;
    // "扔进浏览器": the text into the browser, in the selected code page.
    void putIntoBrowser();
    // The browser's text encoding from the code-page selection; an unknown code page fails
    // before the browser's encoding is touched.
    void setBrowserEncoding();
    // "BaseHref": a base element for `address` in the text's head.
    void insertBaseHref(const QString &address);

    // Design mode on or off; a new document of the browser is put back into it while on.
    void setDesignMode(bool on);
    // Code mode on: the browser's document shown as code in the code view, the browser hidden;
    // nothing without a document. A failure leaves plain design mode and is thrown on.
    void showCodeView();
    // Code mode off: a code view that was shown is written back into the browser's document.
    void leaveCodeView();

private:
    SourceFileOpener *opener();
    void documentCompleted(const DocumentCompleteEvent &event);

    Views m_views;
    SourceFileOpener *m_opener = nullptr;
    bool m_designMode = false;
    // Code mode's view has been asked of the code view and has not arrived yet.
    bool m_codeViewPending = false;
};

} // namespace quorvel
