// Small text routines that several subsystems need the same way: trimming as the window
// toolkit trims, percent-encoding, line breaks and line splitting, and the holder of an ICU
// converter. Plain Qt Core and ICU: nothing here knows a widget or the browser engine.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <memory>
#include <string>

struct UConverter;

namespace quorvel {

// ---- trimming ----

// What the window toolkit's own trim drops at both ends: every character up to U+0020, so
// control characters as well as blanks.
inline bool isBlankOrControl(QChar c)
{
    return c.unicode() <= 0x20;
}

// The text without its leading and trailing blanks and control characters. The QString form
// shares the text when there is nothing to drop, so long texts are not copied.
QString trimBlanksAndControls(QStringView text);
QString trimBlanksAndControls(const QString &text);

// ---- percent-encoding ----

// The value of a hex digit of either case, or -1 for any other character.
int hexDigitValue(char c);

// Appends one byte as "%XX" with upper-case hex digits.
void appendPercentByte(QString &out, unsigned char byte);
void appendPercentByte(QByteArray &out, unsigned char byte);
void appendPercentByte(std::string &out, unsigned char byte);

// Appends bytes in form-urlencoded style: ASCII letters, digits and the bytes of `alsoKept`
// stay as they are, a blank becomes "+", every other byte "%XX".
void appendFormUrlEncoded(QByteArray &out, QByteArrayView bytes, QByteArrayView alsoKept = {});
void appendFormUrlEncoded(QString &out, QByteArrayView bytes, QByteArrayView alsoKept = {});

// ---- line breaks ----

// The text with every line break (CR LF, a lone CR, a lone LF) written as CR LF.
QString withCrLfLineBreaks(QStringView text);
QByteArray withCrLfLineBreaks(QByteArrayView bytes);

// The lines of the text, split at CR LF, lone CR and lone LF; a final line break ends the last
// line rather than starting an empty one, and an empty text has no lines.
QStringList splitTextLines(QStringView text);

// ---- ICU converters ----

struct IcuConverterCloser
{
    void operator()(UConverter *converter) const;
};
// An open ICU converter, closed when the holder goes.
using IcuConverter = std::unique_ptr<UConverter, IcuConverterCloser>;

// Opens the converter ICU knows by `name`; empty when ICU has none. With `refuseAmbiguous` a
// name that ICU maps to more than one converter counts as unknown too.
IcuConverter openIcuConverter(const char *name, bool refuseAmbiguous = false);

} // namespace quorvel
