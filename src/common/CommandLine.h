// The program's command line: the settings' options, --help and --version, an address to open,
// and the "report" command that writes analysis reports without a window.
#pragma once

#include "common/ProgramSettings.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace quorvel {

// What "quorvel report" is asked for: the items (as their captions), the forged request fields,
// the addresses in order and the folder the files go to.
struct ReportCommand
{
    QStringList items;
    QString referer;
    QString userAgent;
    QString cookie;
    bool noScript = false;
    QString outputDir;
    QStringList addresses;
};

struct CommandLine
{
    enum class Action { Window, Report, Help, Version, Error };
    Action action = Action::Window;
    // Help: the text to print on stdout; Error: the message for stderr (exit code 2).
    QString text;
    std::vector<GivenSetting> settings;
    QString address; // the window's: opened in the browser page at start, if any
    ReportCommand report;
};

// arguments as the program got them, the program's name first.
CommandLine parseCommandLine(const QStringList &arguments);

// An address given on the command line, as browsers take one: "http://" before an address that
// names no scheme ("example.com:8080/x" included); an address with a scheme and an absolute
// file path stay as given.
QString commandLineAddress(const QString &text);

// The report items' captions, in the order the window shows them, and the word each runs.
struct ReportItem
{
    QString caption;
    QString word; // an analyzer category, or "Resources" for the resource list
};
const std::vector<ReportItem> &reportItems();
inline const QString kResourcesWord = QStringLiteral("Resources");

} // namespace quorvel
