// The settings beyond the window's own controls, and where each comes from. Every setting is
// read where it is used from its QUORVEL_ environment variable; at start the program puts there
// what the command line and the saved choices say, in this order of precedence: the option, the
// variable the program was started with, the choice saved from the window, the default (the
// variable left unset, each reader knowing its own default). Only the choices a person makes in
// the window are saved ("解密 HTTPS", the proxy's port); the window's own start values are
// never saved.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

class QSettings;

namespace quorvel {

enum class Setting {
    ShowHidden,
    DecryptHttps,
    AnsiCodePage,
    CaFile,
    MaxBody,
    DataDir,
    ProxyPort,
    LogCacheMax
};

struct SettingInfo
{
    Setting setting;
    const char *option;    // the command-line option's name, without "--"
    const char *variable;  // the environment variable
    const char *valueName; // empty for a switch
    const char *help;      // one short line for --help
    bool saved;            // remembered from the window between runs
};

const std::vector<SettingInfo> &settingTable();
const SettingInfo &settingInfo(Setting setting);

// The value a variable gets from an option's text, or the reason it cannot be taken (naming
// the option). A switch is "1".
struct SettingValue
{
    QByteArray value;
    QString error;
};
SettingValue checkSettingValue(Setting setting, const QString &text);

// "123", "64K", "512M", "1G": a number of bytes (the largest qint64 when it is more than
// that), or nothing for any other text.
std::optional<qint64> parseByteSize(QByteArray text);

// The port the proxy listens on: QUORVEL_PROXY_PORT, else 8088. 0 means any free port.
quint16 proxyPortSetting();
inline constexpr quint16 kDefaultProxyPort = 8088;

// The saved choices: the program's settings file in the user's configuration folder
// ($XDG_CONFIG_HOME/quorvel/quorvel.conf).
QSettings &savedSettings();

// Puts every setting into its variable by the precedence above. fromCommandLine holds the
// options given, already checked. A saved value that would not pass its option's check is
// ignored (the file may have been edited by hand).
struct GivenSetting
{
    Setting setting;
    QByteArray value;
};
void applySettings(const std::vector<GivenSetting> &fromCommandLine, QSettings &saved);

// Remembers a choice made in the window for the next start (the window keeps it itself for
// the rest of this run: the variables are set once, before any thread reads them).
void rememberSetting(Setting setting, const QByteArray &value);

} // namespace quorvel
