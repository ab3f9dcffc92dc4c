/*
 * Turns the program's arguments into one CommandLine. parseCommandLine removes a leading "report"
 * word and builds a QCommandLineParser whose options depend on that choice. It then settles, in
 * turn, help, version, each setting option (checked by checkSettingValue), and finally either the
 * window's single address or the report's items, addresses and request fields. Every failure
 * returns at once through failed(), so an Error result carries only its message.
 * commandLineAddress normalizes every address taken from the command line, and reportItems is the
 * one table that both the --item check and the help text take captions from.
 */
#include "common/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>

#include <memory>

namespace quorvel {

namespace {

const QString kHelpOption = QStringLiteral("help");
const QString kVersionOption = QStringLiteral("version");
const QString kReportCommand = QStringLiteral("report");
const QString kItemOption = QStringLiteral("item");
const QString kRefererOption = QStringLiteral("referer");
const QString kUserAgentOption = QStringLiteral("user-agent");
const QString kCookieOption = QStringLiteral("cookie");
const QString kNoScriptOption = QStringLiteral("no-script");
const QString kOutputOption = QStringLiteral("output-dir");

// Captions come in table order, joined by "|", for the --item help and for error messages.
QString itemCaptions()
{
    QStringList captions;
    for (const ReportItem &item : reportItems())
        captions << item.caption;
    return captions.join(u'|');
}

// The options every command takes: help, version and one per setting.
void addCommonOptions(QCommandLineParser &parser)
{
    // A one-dash word such as "-version" is read as the long option "version" rather than as the
    // letters v, e, r and so on; "-h" still matches help's short name.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption({{QStringLiteral("h"), kHelpOption}, QStringLiteral("显示这些说明")});
    parser.addOption({kVersionOption, QStringLiteral("显示版本")});
    // Every setting becomes a long option named by its table entry, with the entry's variable name
    // appended in parentheses to its help. An empty value name makes it a flag, which the check
    // loop in parseCommandLine relies on.
    for (const SettingInfo &info : settingTable()) {
        const QString valueName = QString::fromUtf8(info.valueName);
        parser.addOption({QString::fromLatin1(info.option),
                          QString::fromUtf8(info.help) + QStringLiteral(" (") +
                              QString::fromLatin1(info.variable) + u')',
                          valueName});
    }
}

// Only action and text are set; every other field keeps its default.
CommandLine failed(const QString &message)
{
    CommandLine out;
    out.action = CommandLine::Action::Error;
    out.text = message;
    return out;
}

} // namespace

const std::vector<ReportItem> &reportItems()
{
    // A function-local static is built once, on first call, so the returned reference stays valid
    // for the rest of the run.
    static const std::vector<ReportItem> items = {
        {QStringLiteral("属性"), QStringLiteral("Properties")},
        {QStringLiteral("框架"), QStringLiteral("Frames")},
        {QStringLiteral("图像"), QStringLiteral("Images")},
        {QStringLiteral("Html"), QStringLiteral("SourceCode")},
        {QStringLiteral("Flash"), QStringLiteral("Flash")},
        {QStringLiteral("链接"), QStringLiteral("Links")},
        {QStringLiteral("CSS"), QStringLiteral("CSS")},
        {QStringLiteral("脚本"), QStringLiteral("Scripts")},
        {QStringLiteral("媒体"), QStringLiteral("Media")},
        {QStringLiteral("表单"), QStringLiteral("Forms")},
        {QStringLiteral("资源"), kResourcesWord},
    };
    return items;
}

QString commandLineAddress(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    QString address = text.trimmed();
    // An empty input stays empty, which leaves the window without a start address; a leading "/"
    // is an absolute file path and is kept.
    if (address.isEmpty() || address.startsWith(u'/'))
        return address;
    const QRegularExpressionMatch match = scheme.match(address);
    // "host:port/..." looks like a scheme too: a colon followed by a digit names a port.
    if (match.hasMatch()) {
        const QStringView rest = QStringView(address).mid(match.capturedLength());
        const bool port = !rest.isEmpty() && rest.front().isDigit();
        if (!port)
            return address;
    }
    return QStringLiteral("http://") + address;
}

CommandLine parseCommandLine(const QStringList &arguments)
{
    QStringList args = arguments;
    // Only the first argument after the program name selects the report command; a "report"
    // anywhere later is an ordinary address. Removing it leaves the parser only options and
    // addresses.
    const bool report = args.size() > 1 && args.at(1) == kReportCommand;
    if (report)
        args.removeAt(1);

    QCommandLineParser parser;
    addCommonOptions(parser);
    if (report) {
        parser.setApplicationDescription(
            QStringLiteral("在后台载入每个地址, 把所选项目的报告写成文件 (每个地址和项目一个)。"));
        parser.addOption({kItemOption, QStringLiteral("报告项目, 可重复: ") + itemCaptions(),
                          QStringLiteral("项目")});
        parser.addOption(
            {kRefererOption, QStringLiteral("发送的 Referer"), QStringLiteral("地址")});
        parser.addOption(
            {kUserAgentOption, QStringLiteral("发送的 User-Agent"), QStringLiteral("文本")});
        parser.addOption(
            {kCookieOption, QStringLiteral("推入网页的 Cookie"), QStringLiteral("文本")});
        parser.addOption({kNoScriptOption, QStringLiteral("禁用脚本")});
        parser.addOption({{QStringLiteral("o"), kOutputOption},
                          QStringLiteral("写入报告的目录 (默认: 当前目录)"),
                          QStringLiteral("目录")});
        parser.addPositionalArgument(QStringLiteral("地址"), QStringLiteral("要分析的网页"),
                                     QStringLiteral("地址..."));
    } else {
        parser.setApplicationDescription(
            QStringLiteral("从内部查看网页。\n\"quorvel report --help\": 不开窗口写出报告。"));
        parser.addPositionalArgument(QStringLiteral("地址"), QStringLiteral("启动时在浏览器页打开"),
                                     QStringLiteral("[地址]"));
    }

    // Unknown options and options missing their value stop here with the parser's own message.
    if (!parser.parse(args))
        return failed(parser.errorText());

    CommandLine out;
    // Help is checked before version and before every check below, so "--help" together with bad
    // setting values still prints help.
    if (parser.isSet(kHelpOption)) {
        out.action = CommandLine::Action::Help;
        out.text = parser.helpText();
        // Without an application object the parser knows no program name.
        out.text.replace(QStringLiteral("<executable_name>"),
                         report ? QStringLiteral("quorvel report") : QStringLiteral("quorvel"));
        return out;
    }
    if (parser.isSet(kVersionOption)) {
        out.action = CommandLine::Action::Version;
        return out;
    }
    // Settings are checked in table order, and the first invalid value ends parsing. A flag
    // setting (empty value name) is checked against an empty string.
    for (const SettingInfo &info : settingTable()) {
        const QString name = QString::fromLatin1(info.option);
        if (!parser.isSet(name))
            continue;
        const SettingValue checked =
            checkSettingValue(info.setting, *info.valueName ? parser.value(name) : QString());
        if (!checked.error.isEmpty())
            return failed(checked.error);
        out.settings.push_back({info.setting, checked.value});
    }

    const QStringList positional = parser.positionalArguments();
    if (!report) {
        if (positional.size() > 1)
            return failed(QStringLiteral("only one address can be opened at start, %1 were given")
                              .arg(positional.size()));
        // With no address, positional.value(0) is an empty string, so address stays empty and the
        // action stays Window.
        out.address = commandLineAddress(positional.value(0));
        return out;
    }

    out.action = CommandLine::Action::Report;
    ReportCommand &command = out.report;
    // Each --item must equal a caption exactly. Repeats are kept once in first-given order, so
    // "--item CSS --item CSS" gives one item.
    for (const QString &item : parser.values(kItemOption)) {
        const auto &items = reportItems();
        const bool known = std::any_of(items.begin(), items.end(),
                                       [&](const ReportItem &i) { return i.caption == item; });
        if (!known)
            return failed(QStringLiteral("--item: \"%1\" is none of %2").arg(item, itemCaptions()));
        if (!command.items.contains(item))
            command.items << item;
    }
    if (command.items.isEmpty())
        return failed(QStringLiteral("--item: name at least one of %1").arg(itemCaptions()));
    if (positional.isEmpty())
        return failed(QStringLiteral("report: name at least one address"));
    command.referer = parser.value(kRefererOption);
    command.userAgent = parser.value(kUserAgentOption);
    command.cookie = parser.value(kCookieOption);
    command.noScript = parser.isSet(kNoScriptOption);
    // Without -o, reports go to "."; an explicit empty value such as -o "" is refused below.
    command.outputDir =
        parser.isSet(kOutputOption) ? parser.value(kOutputOption) : QStringLiteral(".");
    if (command.outputDir.isEmpty())
        return failed(QStringLiteral("--output-dir: the folder's name is empty"));
    // Addresses keep their given order, and repeats are kept as given.
    for (const QString &address : positional)
        command.addresses << commandLineAddress(address);
    return out;
}

} // namespace quorvel
