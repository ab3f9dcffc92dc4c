// Routines shared by several handlers of the window, and the program-wide report text that the
// analyzer and the navigation events both write and the analyzer browser shows.
// Plain Qt Core: nothing here knows a widget or the browser engine.
#pragma once

#include <QString>
#include <QStringList>

namespace quorvel {

// The one report text of the program, empty at start. UI thread only.
QString &programReportText();

// The system ANSI code page: read once from QUORVEL_ANSI_CODEPAGE, else the Windows code page
// of the user's locale (936 for Chinese). Tests set it explicitly.
int systemAnsiCodePage();
void setSystemAnsiCodePage(int codePage);

// ---- request composition (view button) ----

// The percent-encoded form of the text's bytes in the system ANSI code page: a blank becomes
// "+", digits and ASCII letters stay, every other byte is "%" and two upper-case hex digits.
QString UrlEncodeAnsi(const QString &text);

// In place: the value of every "name=value" line (after its first "=") becomes its
// UrlEncodeAnsi form; names and lines without "=" stay. The list must be given.
void EncodePostParams(QStringList *lines);

// ---- source transfers ----

// ---- traffic log ----

// ---- script tools ----

} // namespace quorvel
