// The command line: the settings' options with their checks, the report command, and the
// precedence of option, environment, saved choice and default.
#include "common/CommandLine.h"
#include "common/ProgramSettings.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace quorvel;

namespace {

// Prepends the program name as the first argument, so each test lists only what follows it while
// parseCommandLine still receives a full argument list.
CommandLine parse(const QStringList &arguments)
{
    return parseCommandLine(QStringList{QStringLiteral("quorvel")} + arguments);
}

// One row of the BadCommandLines table: arguments that must fail, and a fragment the error text
// must contain, so a message that does not name the offending option or value fails the row.
struct ErrorCase
{
    const char *name;
    QStringList arguments;
    const char *named; // what the message must name
};

// Lets gtest print a failing row by its label; otherwise gtest would print the struct as raw
// bytes.
void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadCommandLines : public ::testing::TestWithParam<ErrorCase>
{
};

// Each row must end in Action::Error with the row's fragment somewhere in the text; the full
// message is streamed out when the check fails.
TEST_P(BadCommandLines, SayWhatIsWrongByName)
{
    const CommandLine line = parse(GetParam().arguments);
    EXPECT_EQ(line.action, CommandLine::Action::Error);
    EXPECT_TRUE(line.text.contains(QString::fromUtf8(GetParam().named))) << line.text.toStdString();
}

// Arguments shared by several rows: a valid address, the report subcommand word and its item
// option.
const QString kPage = QStringLiteral("http://h/");
const QString kReport = QStringLiteral("report");
const QString kItem = QStringLiteral("--item");

// Rows take each checked option past its edges. 65536 is one above the largest port. 2G for
// --max-body is refused, while 512m passes in the next test. Zero is no size. Report rows show
// that -o is checked under the name --output-dir, and that a report still checks the general
// settings. The last argument makes each label the test's name, so labels must stay valid
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Options, BadCommandLines,
    ::testing::Values(
        ErrorCase{"UnknownOption", {QStringLiteral("--nonsense")}, "nonsense"},
        ErrorCase{"PortTooBig",
                  {QStringLiteral("--proxy-port"), QStringLiteral("65536")},
                  "--proxy-port"},
        ErrorCase{"PortNotANumber", {QStringLiteral("--proxy-port=http")}, "--proxy-port"},
        ErrorCase{"PortMissing", {QStringLiteral("--proxy-port")}, "proxy-port"},
        ErrorCase{"CodePageUnknown",
                  {QStringLiteral("--ansi-codepage"), QStringLiteral("12345")},
                  "--ansi-codepage"},
        ErrorCase{"CodePageNotANumber", {QStringLiteral("--ansi-codepage=gbk")}, "--ansi-codepage"},
        ErrorCase{"CaFileMissing", {QStringLiteral("--ca-file=/no/such/file.pem")}, "--ca-file"},
        ErrorCase{"CaFileIsAFolder", {QStringLiteral("--ca-file=/")}, "--ca-file"},
        ErrorCase{"MaxBodyNoSize", {QStringLiteral("--max-body=lots")}, "--max-body"},
        ErrorCase{"MaxBodyPastTheCeiling", {QStringLiteral("--max-body=2G")}, "--max-body"},
        ErrorCase{"MaxBodyZero", {QStringLiteral("--max-body=0")}, "--max-body"},
        ErrorCase{"DataDirEmpty", {QStringLiteral("--data-dir=")}, "--data-dir"},
        ErrorCase{"LogCacheNoSize", {QStringLiteral("--log-cache-max=big")}, "--log-cache-max"},
        ErrorCase{"TwoAddresses", {kPage, kPage}, "one address"},
        ErrorCase{"ReportWithoutItem", {kReport, kPage}, "--item"},
        ErrorCase{"ReportUnknownItem", {kReport, kItem, QStringLiteral("图片"), kPage}, "图片"},
        ErrorCase{"ReportWithoutAddress", {kReport, kItem, QStringLiteral("表单")}, "address"},
        ErrorCase{"ReportEmptyFolder",
                  {kReport, kItem, QStringLiteral("表单"), QStringLiteral("-o"), QString(), kPage},
                  "--output-dir"},
        ErrorCase{
            "ReportBadSetting",
            {kReport, kItem, QStringLiteral("表单"), QStringLiteral("--proxy-port=-1"), kPage},
            "--proxy-port"}),
    [](const ::testing::TestParamInfo<ErrorCase> &row) { return std::string(row.param.name); });

// A switch such as --decrypt-https is stored as "1". Valued options keep their text trimmed but
// not converted: " 0" becomes "0" (port 0 is accepted) and "512m" stays "512m". The address is not
// a setting, so six options give six entries.
TEST(CommandLineTest, SettingsGoToTheirVariablesChecked)
{
    const CommandLine line = parse(
        {QStringLiteral("--decrypt-https"), QStringLiteral("--proxy-port"), QStringLiteral(" 0"),
         QStringLiteral("--max-body=512m"), QStringLiteral("--ansi-codepage"),
         QStringLiteral("936"), QStringLiteral("--data-dir=relative/dir"),
         QStringLiteral("--log-cache-max=8G"), QStringLiteral("example.com:8080/x")});
    // Stops before the map reads if parsing failed, and prints the error text.
    ASSERT_EQ(line.action, CommandLine::Action::Window) << line.text.toStdString();
    std::map<Setting, QByteArray> given;
    for (const GivenSetting &g : line.settings)
        given[g.setting] = g.value;
    // Checked before any operator[] read below, since reading a missing key would insert an empty
    // value and grow the map.
    EXPECT_EQ(given.size(), 6u);
    EXPECT_EQ(given[Setting::LogCacheMax], "8G");
    EXPECT_EQ(given[Setting::DecryptHttps], "1");
    EXPECT_EQ(given[Setting::ProxyPort], "0");
    EXPECT_EQ(given[Setting::MaxBody], "512m");
    EXPECT_EQ(given[Setting::AnsiCodePage], "936");
    // A relative folder is taken from where the program was started.
    EXPECT_TRUE(given[Setting::DataDir].startsWith('/'));
    // Only the tail is fixed; the head is the directory the test run started in, which varies.
    EXPECT_TRUE(given[Setting::DataDir].endsWith("/relative/dir"));
    // Without a scheme, as browsers take it: a port is no scheme.
    EXPECT_EQ(line.address, QStringLiteral("http://example.com:8080/x"));
}

// A scheme is added only when none is present. "localhost:8080" is taken as host and port, while
// "about:" counts as a scheme. Absolute paths stay as given, and surrounding blanks are trimmed.
TEST(CommandLineTest, AddressesAsBrowsersTakeThem)
{
    const struct
    {
        const char *given;
        const char *taken;
    } cases[] = {
        {"example.com", "http://example.com"}, {"localhost:8080/a?b", "http://localhost:8080/a?b"},
        {"https://h/x", "https://h/x"},        {"about:blank", "about:blank"},
        {"/tmp/page.html", "/tmp/page.html"},  {" h/p ", "http://h/p"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(commandLineAddress(QString::fromUtf8(c.given)), QString::fromUtf8(c.taken))
            << c.given;
}

// --item takes both the spaced and the "=" form and may repeat; the second 表单 is dropped and
// first-seen order is kept, giving two items. --cookie=a=1; b=2 splits only at the first "=".
// Unlike the window, a report takes several addresses, each completed as commandLineAddress does.
TEST(CommandLineTest, ReportTakesItsItemsFieldsAndAddresses)
{
    const CommandLine line =
        parse({kReport, kItem, QStringLiteral("表单"), QStringLiteral("--item=资源"), kItem,
               QStringLiteral("表单"), QStringLiteral("--referer"), QStringLiteral("http://r/"),
               QStringLiteral("--user-agent=UA 1"), QStringLiteral("--cookie=a=1; b=2"),
               QStringLiteral("--no-script"), QStringLiteral("-o"), QStringLiteral("out"),
               QStringLiteral("a.test/1"), QStringLiteral("https://b.test/2")});
    ASSERT_EQ(line.action, CommandLine::Action::Report) << line.text.toStdString();
    EXPECT_EQ(line.report.items, (QStringList{QStringLiteral("表单"), QStringLiteral("资源")}));
    EXPECT_EQ(line.report.referer, QStringLiteral("http://r/"));
    EXPECT_EQ(line.report.userAgent, QStringLiteral("UA 1"));
    EXPECT_EQ(line.report.cookie, QStringLiteral("a=1; b=2"));
    EXPECT_TRUE(line.report.noScript);
    EXPECT_EQ(line.report.outputDir, QStringLiteral("out"));
    EXPECT_EQ(line.report.addresses,
              (QStringList{QStringLiteral("http://a.test/1"), QStringLiteral("https://b.test/2")}));
}

// Help must name every row of settingTable by its option and its variable, so a setting added to
// the table without help text fails here. A report has its own help text, reached with -h after
// the subcommand.
TEST(CommandLineTest, HelpAndVersion)
{
    const CommandLine help = parse({QStringLiteral("--help")});
    EXPECT_EQ(help.action, CommandLine::Action::Help);
    for (const SettingInfo &info : settingTable()) {
        EXPECT_TRUE(help.text.contains(QStringLiteral("--") + QString::fromLatin1(info.option)));
        EXPECT_TRUE(help.text.contains(QString::fromLatin1(info.variable)));
    }
    EXPECT_TRUE(help.text.startsWith(QStringLiteral("Usage: quorvel ")));
    const CommandLine reportHelp = parse({kReport, QStringLiteral("-h")});
    EXPECT_EQ(reportHelp.action, CommandLine::Action::Help);
    EXPECT_TRUE(reportHelp.text.contains(QStringLiteral("--item")));
    EXPECT_EQ(parse({QStringLiteral("--version")}).action, CommandLine::Action::Version);
}

// Option, then the environment, then the saved choice, then the default; only the choices the
// window makes are taken from the file.
TEST(ProgramSettingsTest, PrecedenceOfOptionEnvironmentSavedAndDefault)
{
    // The temporary directory keeps the INI file away from the user's own settings and removes it
    // when the test ends.
    QTemporaryDir dir;
    QSettings saved(dir.filePath(QStringLiteral("quorvel.conf")), QSettings::IniFormat);
    const char *port = "QUORVEL_PROXY_PORT";
    const char *decrypt = "QUORVEL_DECRYPT_HTTPS";
    const char *maxBody = "QUORVEL_MAX_BODY";
    // applySettings writes its outcome into these environment variables, which the stages read
    // back; clearing them lets each stage start from a known state.
    const auto reset = [&] {
        qunsetenv(port);
        qunsetenv(decrypt);
        qunsetenv(maxBody);
    };
    // Also clears values inherited from the shell that started the tests.
    reset();

    // Default: nothing set, the reader's own default.
    applySettings({}, saved);
    // With no option and no saved value, nothing is written, and proxyPortSetting falls back to
    // kDefaultProxyPort.
    EXPECT_FALSE(qEnvironmentVariableIsSet(port));
    EXPECT_EQ(proxyPortSetting(), kDefaultProxyPort);

    // Saved choices of the window: taken; a setting the window does not save is not.
    saved.setValue(QStringLiteral("proxy-port"), QStringLiteral("9100"));
    saved.setValue(QStringLiteral("decrypt-https"), QStringLiteral("1"));
    saved.setValue(QStringLiteral("max-body"), QStringLiteral("1K"));
    applySettings({}, saved);
    // proxyPortSetting reads back the 9100 that applySettings put into the environment.
    EXPECT_EQ(proxyPortSetting(), 9100);
    EXPECT_EQ(qgetenv(decrypt), "1");
    EXPECT_FALSE(qEnvironmentVariableIsSet(maxBody));

    // The environment wins over the file.
    reset();
    // The file still holds 9100 and 1; applySettings must leave these values as they are.
    qputenv(port, "9200");
    qputenv(decrypt, "0");
    applySettings({}, saved);
    EXPECT_EQ(proxyPortSetting(), 9200);
    EXPECT_EQ(qgetenv(decrypt), "0");

    // The option wins over both.
    applySettings({{Setting::ProxyPort, "0"}, {Setting::DecryptHttps, "1"}}, saved);
    // The environment still held 9200 here; the option overwrites it, and 0 is a valid port value.
    EXPECT_EQ(proxyPortSetting(), 0);
    EXPECT_EQ(qgetenv(decrypt), "1");

    // A file edited by hand: a value that is no port is left alone; a switch saved off is off.
    reset();
    // The environment is empty again, so the file is the only source for both settings.
    saved.setValue(QStringLiteral("proxy-port"), QStringLiteral("http"));
    saved.setValue(QStringLiteral("decrypt-https"), QStringLiteral("0"));
    applySettings({}, saved);
    EXPECT_FALSE(qEnvironmentVariableIsSet(port));
    // Off is expressed by leaving the variable unset, not by writing "0".
    EXPECT_FALSE(qEnvironmentVariableIsSet(decrypt));
    // Leaves no variables behind for later tests in the same process.
    reset();
}

// Suffixes are binary and case-insensitive: "64k" is 64 × 1024 = 65536 and "512M" is 512 × 2^20.
// Blanks around the number are trimmed.
TEST(ProgramSettingsTest, ByteSizes)
{
    EXPECT_EQ(parseByteSize("123"), 123);
    EXPECT_EQ(parseByteSize(" 64k "), 64 << 10);
    EXPECT_EQ(parseByteSize("512M"), qint64(512) << 20);
    EXPECT_EQ(parseByteSize("1G"), qint64(1) << 30);
    // A value that is too large is clamped to the largest qint64 rather than refused.
    EXPECT_EQ(parseByteSize("99999999999999999G"), std::numeric_limits<qint64>::max());
    // Empty, zero, negative, fractional, suffix-only and unknown-suffix inputs give no value; zero
    // is refused here as well as for --max-body.
    for (const char *bad : {"", "0", "-1", "1T", "K", "1.5M", "ten"})
        EXPECT_FALSE(parseByteSize(bad).has_value()) << bad;
}

} // namespace
