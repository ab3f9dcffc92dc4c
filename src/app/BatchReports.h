// "quorvel report": reports without a window. Each address is loaded, one after the other, in
// one browser control of the same engine the window uses, with the forged fields the window
// would send; each item's report is built as the window builds it and written to a file of its
// own, the report page exactly as the window shows it.
#pragma once

#include "common/CommandLine.h"

#include <QString>

#include <functional>

namespace quorvel {

// The start of the names of one address's files: the address with every character outside
// letters, digits and "._-" written as "_" (so no address can name another folder), at most
// 120 characters, never starting with ".".
QString addressFileStem(const QString &address);
// One item's file: the stem, "." and the item's word, ".html" (".txt" for the resource list).
QString reportFileName(const QString &stem, const QString &word);

// Runs the command in the application's event loop; a progress line per address goes to
// progress. Returns 0 when every address was reported, 1 when one or more failed (each
// failure's reason is in its files and in its progress line), 2 when the output folder cannot
// be made.
int runBatchReports(const ReportCommand &command,
                    const std::function<void(const QString &line)> &progress);

} // namespace quorvel
