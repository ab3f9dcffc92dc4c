/*
 * Describes each setting in one table, checks the text an option or a saved choice gives it, and
 * fills the QUORVEL_ environment variables at start. applySettings walks the table, taking the
 * command line's checked value, else keeping a variable already set, else rechecking the saved
 * choice. rememberSetting writes a window choice to the same QSettings file that savedSettings
 * opens and applySettings reads on a later start.
 */
#include "common/ProgramSettings.h"

#include "common/CodePages.h"

#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <limits>

namespace quorvel {

namespace {

const QString kBadValue = QStringLiteral("--%1: %2");

QString optionError(const SettingInfo &info, const QString &why)
{
    return kBadValue.arg(QString::fromLatin1(info.option), why);
}

} // namespace

const std::vector<SettingInfo> &settingTable()
{
    // applySettings walks this table in this order; only the entries whose last field is true are
    // read back from the settings file.
    static const std::vector<SettingInfo> table = {
        {Setting::ShowHidden, "show-hidden", "QUORVEL_SHOW_HIDDEN", "",
         "显示隐藏的页面和\"记录数据包\"", false},
        {Setting::DecryptHttps, "decrypt-https", "QUORVEL_DECRYPT_HTTPS", "",
         "记录数据包时解密 HTTPS", true},
        {Setting::AnsiCodePage, "ansi-codepage", "QUORVEL_ANSI_CODEPAGE", "代码页",
         "系统 ANSI 代码页 (如 936)", false},
        {Setting::CaFile, "ca-file", "QUORVEL_CA_FILE", "文件", "另外信任的证书 (PEM 文件)", false},
        {Setting::MaxBody, "max-body", "QUORVEL_MAX_BODY", "大小", "源文件正文的上限 (如 512M)",
         false},
        {Setting::DataDir, "data-dir", "QUORVEL_DATA_DIR", "目录", "数据目录", false},
        {Setting::ProxyPort, "proxy-port", "QUORVEL_PROXY_PORT", "端口",
         "数据包代理的端口 (0: 任一空闲端口)", true},
        {Setting::LogCacheMax, "log-cache-max", "QUORVEL_LOG_CACHE_MAX", "大小",
         "数据包缓存文件的上限 (如 4G)", false},
    };
    return table;
}

const SettingInfo &settingInfo(Setting setting)
{
    const auto &table = settingTable();
    const auto it = std::find_if(table.begin(), table.end(),
                                 [setting](const SettingInfo &s) { return s.setting == setting; });
    return *it; // every Setting has its info
}

// Trimmed and uppercased first, so "64k" reads as 64 shifted left by 10, which is 65536; a zero,
// negative or non-integer number gives nothing.
std::optional<qint64> parseByteSize(QByteArray text)
{
    text = text.trimmed().toUpper();
    int shift = 0;
    if (text.endsWith('K') || text.endsWith('M') || text.endsWith('G')) {
        shift = text.endsWith('K') ? 10 : text.endsWith('M') ? 20 : 30;
        text.chop(1);
    }
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok || number <= 0)
        return std::nullopt;
    // More than can be counted is the most that can.
    if (number > (std::numeric_limits<qint64>::max() >> shift))
        return std::numeric_limits<qint64>::max();
    return number << shift;
}

// A switch takes no text and always gives "1"; every other setting gives either a value or an
// error naming its option, never both.
SettingValue checkSettingValue(Setting setting, const QString &text)
{
    const SettingInfo &info = settingInfo(setting);
    SettingValue out;
    switch (setting) {
    case Setting::ShowHidden:
    case Setting::DecryptHttps:
        out.value = "1";
        break;
    case Setting::AnsiCodePage: {
        bool ok = false;
        const int codePage = text.trimmed().toInt(&ok);
        if (!ok || codePage <= 0)
            out.error =
                optionError(info, QStringLiteral("\"%1\" is not a code page number").arg(text));
        else if (!isKnownCodePage(codePage))
            out.error =
                optionError(info, QStringLiteral("code page %1 is not known here").arg(codePage));
        else
            out.value = QByteArray::number(codePage);
        break;
    }
    case Setting::CaFile: {
        const QFileInfo file(text);
        if (text.isEmpty() || !file.isFile() || !file.isReadable())
            out.error = optionError(info, QStringLiteral("\"%1\" is no readable file").arg(text));
        else
            out.value = QFile::encodeName(file.absoluteFilePath());
        break;
    }
    case Setting::MaxBody: {
        // 2^31 - 1 bytes: "2G" parses to 2147483648, one above, and is refused, while "2047M"
        // passes.
        constexpr qint64 ceiling = (qint64(1) << 31) - 1;
        const std::optional<qint64> size = parseByteSize(text.toUtf8());
        if (!size || *size > ceiling)
            out.error = optionError(
                info,
                QStringLiteral("\"%1\" is no size from 1 byte to 2G - 1 (e.g. 512M)").arg(text));
        else
            out.value = text.trimmed().toUtf8();
        break;
    }
    case Setting::LogCacheMax:
        // The log cache has no ceiling here; a size too large to count still passes, as
        // parseByteSize caps it.
        if (!parseByteSize(text.toUtf8()))
            out.error = optionError(info, QStringLiteral("\"%1\" is no size (e.g. 4G)").arg(text));
        else
            out.value = text.trimmed().toUtf8();
        break;
    case Setting::DataDir:
        // The folder need not exist; a relative name is made absolute against the current
        // directory.
        if (text.trimmed().isEmpty())
            out.error = optionError(info, QStringLiteral("the folder's name is empty"));
        else
            out.value = QFile::encodeName(QFileInfo(text).absoluteFilePath());
        break;
    case Setting::ProxyPort: {
        bool ok = false;
        const uint port = text.trimmed().toUInt(&ok);
        // 0 passes: it asks for any free port.
        if (!ok || port > 65535)
            out.error = optionError(
                info, QStringLiteral("\"%1\" is no port number from 0 to 65535").arg(text));
        else
            out.value = QByteArray::number(port);
        break;
    }
    }
    return out;
}

quint16 proxyPortSetting()
{
    // An unset or empty variable gives the default without a check.
    const QByteArray value = qgetenv(settingInfo(Setting::ProxyPort).variable);
    if (value.isEmpty())
        return kDefaultProxyPort;
    const SettingValue checked = checkSettingValue(Setting::ProxyPort, QString::fromLatin1(value));
    // A variable set by hand to something that is no port: the default, as for any reader
    // of a setting it cannot take.
    return checked.error.isEmpty() ? quint16(checked.value.toUInt()) : kDefaultProxyPort;
}

QSettings &savedSettings()
{
    // One QSettings for the whole run, made on first use with organisation and application both
    // "quorvel".
    static QSettings settings(QStringLiteral("quorvel"), QStringLiteral("quorvel"));
    return settings;
}

void applySettings(const std::vector<GivenSetting> &fromCommandLine, QSettings &saved)
{
    for (const SettingInfo &info : settingTable()) {
        const auto given =
            std::find_if(fromCommandLine.begin(), fromCommandLine.end(),
                         [&](const GivenSetting &g) { return g.setting == info.setting; });
        if (given != fromCommandLine.end()) {
            // An option given on the command line replaces whatever the variable held when the
            // program started.
            qputenv(info.variable, given->value);
            continue;
        }
        // A variable the program was started with outranks the saved choice, and a setting not
        // marked saved is never read from the file.
        if (qEnvironmentVariableIsSet(info.variable) || !info.saved)
            continue;
        const QVariant value = saved.value(QString::fromLatin1(info.option));
        if (!value.isValid())
            continue;
        const QString text = value.toString();
        if (info.setting == Setting::DecryptHttps) {
            // A switch saved off stays unset, as if never switched on.
            if (text == QLatin1String("1"))
                qputenv(info.variable, "1");
            continue;
        }
        // Any other saved text goes through the same check as an option, and is dropped when it
        // fails.
        const SettingValue checked = checkSettingValue(info.setting, text);
        if (checked.error.isEmpty())
            qputenv(info.variable, checked.value);
    }
}

void rememberSetting(Setting setting, const QByteArray &value)
{
    QSettings &saved = savedSettings();
    saved.setValue(QString::fromLatin1(settingInfo(setting).option), QString::fromUtf8(value));
    // sync() writes the file now rather than when the QSettings object is destroyed.
    saved.sync();
}

} // namespace quorvel
