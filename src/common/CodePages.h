// The code-page list of the source page and the one rule that turns fetched or opened bytes
// into text by the code-page selection. Windows code-page numbers are mapped onto ICU
// converters; nothing here knows a widget.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <stdexcept>

namespace quorvel {

// A decoding or encoding failure: an unknown code page, or a selection that is not a number.
// The message is what the user sees.
class CodePageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
    QString message() const { return QString::fromUtf8(what()); }
};

// The selection value that means "detect a byte-order mark, else the system ANSI code page".
inline const QString kAutomaticCodePageValue = QStringLiteral("0");

struct CodePageItem
{
    QString caption;
    QString value;
    friend bool operator==(const CodePageItem &, const CodePageItem &) = default;
};

// True when ICU has a converter for that Windows code page.
bool isKnownCodePage(int codePage);

// The whole number of a non-automatic selection; throws the conversion error for anything else.
int codePageNumberOf(const QString &selection);

// The Windows code page of a character-set label as a Content-Type names it ("utf-8", "GBK",
// "Shift_JIS", "iso-8859-2", "windows-1251", "cp1252"...), letter case and blanks around it
// ignored, labels of one encoding read as the browsers read them (latin1 and us-ascii as
// 1252, gb2312 as 936); 0 for a label this machine cannot decode.
int codePageOfCharset(const QString &label);

// The code page a selection stands for: the system ANSI code page for the automatic value.
int codePageOfSelection(const QString &selection);

// Bytes in a Windows code page to text; throws CodePageError("Invalid code page") when the
// number is unknown. Undecodable bytes become the converter's substitute characters.
QString decodeCodePage(const QByteArray &bytes, int codePage);

// Text to bytes in a Windows code page; characters it cannot carry become its substitute.
QByteArray encodeCodePage(const QString &text, int codePage);

// Length of the byte-order mark of a Unicode code page (65001, 1200, 1201, 12000, 12001) at the
// start of bytes; 0 when the bytes do not start with it or the code page has none.
qsizetype byteOrderMarkLength(const QByteArray &bytes, int codePage);

// Decoding by the selection: with "0" a UTF-16 LE/BE or UTF-8 byte-order mark chooses the
// encoding and is dropped, else the system ANSI code page applies; any other selection is a
// code-page number that decodes the whole buffer, a mark included.
QString decodeBySelection(const QByteArray &bytes, const QString &selection);

// Text ready for a memo: every CR LF, lone CR and lone LF becomes one line break ("\n", the
// plain-text widgets' own), and each NUL is shown as U+2400 so that nothing after it is lost.
QString textForMemo(const QString &decoded);

// The items of a code-page list file, in file order: a BOM (UTF-16 LE/BE, UTF-8) chooses the
// encoding, else the system ANSI code page; lines end in CR LF, CR or LF; a useful line is
// value TAB caption, both trimmed of blanks and control characters and not empty.
QList<CodePageItem> parseCodePageList(const QByteArray &fileBytes);

// The same, read from a file; a missing or unreadable file gives an empty list.
QList<CodePageItem> readCodePageList(const QString &path);

} // namespace quorvel
