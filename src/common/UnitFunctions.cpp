#include "common/UnitFunctions.h"

#include <QLocale>
#include <QtGlobal>

namespace quorvel {

QString &programReportText()
{
    static QString text;
    return text;
}

namespace {

// The Windows ANSI code page that goes with a locale, as the system would pick it.
int ansiCodePageForLocale(const QLocale &locale)
{
    switch (locale.language()) {
    case QLocale::Chinese:
        if (locale.territory() == QLocale::Taiwan || locale.territory() == QLocale::HongKong ||
            locale.territory() == QLocale::Macau ||
            locale.script() == QLocale::TraditionalChineseScript)
            return 950;
        return 936;
    case QLocale::Japanese:
        return 932;
    case QLocale::Korean:
        return 949;
    case QLocale::Thai:
        return 874;
    case QLocale::Vietnamese:
        return 1258;
    case QLocale::Polish:
    case QLocale::Czech:
    case QLocale::Slovak:
    case QLocale::Hungarian:
    case QLocale::Slovenian:
    case QLocale::Croatian:
    case QLocale::Romanian:
    case QLocale::Albanian:
        return 1250;
    case QLocale::Russian:
    case QLocale::Ukrainian:
    case QLocale::Belarusian:
    case QLocale::Bulgarian:
    case QLocale::Serbian:
    case QLocale::Macedonian:
    case QLocale::Kazakh:
        return 1251;
    case QLocale::Greek:
        return 1253;
    case QLocale::Turkish:
    case QLocale::Azerbaijani:
        return 1254;
    case QLocale::Hebrew:
        return 1255;
    case QLocale::Arabic:
    case QLocale::Persian:
    case QLocale::Urdu:
        return 1256;
    case QLocale::Estonian:
    case QLocale::Latvian:
    case QLocale::Lithuanian:
        return 1257;
    default:
        return 1252;
    }
}

int &ansiCodePageSetting()
{
    static int codePage = [] {
        bool ok = false;
        const int fromEnv = qEnvironmentVariableIntValue("QUORVEL_ANSI_CODEPAGE", &ok);
        if (ok && fromEnv > 0)
            return fromEnv;
        return ansiCodePageForLocale(QLocale::system());
    }();
    return codePage;
}

} // namespace

int systemAnsiCodePage()
{
    return ansiCodePageSetting();
}

void setSystemAnsiCodePage(int codePage)
{
    ansiCodePageSetting() = codePage;
}

} // namespace quorvel
