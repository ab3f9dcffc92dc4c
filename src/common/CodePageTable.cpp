#include "common/CodePageTable.h"

#include "common/CodePages.h"

#include <algorithm>
#include <array>

namespace quorvel {

namespace {

constexpr std::array kNamedCodePages = {
    CodePageNames{932, nullptr, "Shift_JIS"},
    CodePageNames{936, nullptr, "GBK"},
    CodePageNames{949, nullptr, "EUC-KR"},
    CodePageNames{950, nullptr, "Big5"},
    CodePageNames{1200, "UTF-16LE", "UTF-16LE"},
    CodePageNames{1201, "UTF-16BE", "UTF-16BE"},
    CodePageNames{12000, "UTF-32LE", nullptr},
    CodePageNames{12001, "UTF-32BE", nullptr},
    CodePageNames{20127, "US-ASCII", "US-ASCII"},
    CodePageNames{20866, nullptr, "KOI8-R"},
    CodePageNames{20932, "EUC-JP", "EUC-JP"},
    CodePageNames{20936, "GB2312", "GB2312"},
    CodePageNames{21866, nullptr, "KOI8-U"},
    CodePageNames{28591, "ISO-8859-1", "ISO-8859-1"},
    CodePageNames{50220, "ISO-2022-JP", "ISO-2022-JP"},
    CodePageNames{50221, "ISO-2022-JP", "ISO-2022-JP"},
    CodePageNames{50222, "ISO-2022-JP", "ISO-2022-JP"},
    CodePageNames{50225, "ISO-2022-KR", "ISO-2022-KR"},
    CodePageNames{51932, "EUC-JP", "EUC-JP"},
    CodePageNames{51936, "GB2312", "GB2312"},
    CodePageNames{51949, "EUC-KR", "EUC-KR"},
    CodePageNames{52936, "HZ-GB-2312", "HZ"},
    CodePageNames{54936, "GB18030", "GB18030"},
    CodePageNames{65000, "UTF-7", nullptr},
    CodePageNames{65001, "UTF-8", "UTF-8"},
};

static_assert(std::is_sorted(kNamedCodePages.begin(), kNamedCodePages.end(),
                             [](const CodePageNames &a, const CodePageNames &b) {
                                 return a.number < b.number;
                             }));

const CodePageNames *namedCodePage(int codePage)
{
    const auto row = std::lower_bound(
        kNamedCodePages.begin(), kNamedCodePages.end(), codePage,
        [](const CodePageNames &names, int number) { return names.number < number; });
    return row != kNamedCodePages.end() && row->number == codePage ? &*row : nullptr;
}

// The EBCDIC code pages Windows numbers after IBM's.
bool isIbmNumberedCodePage(int codePage)
{
    return codePage == 37 || codePage == 500 || codePage == 870 || codePage == 875 ||
           codePage == 1026 || codePage == 1047 || (codePage >= 1140 && codePage <= 1149);
}

constexpr int kIsoLatinBase = 28590; // 28590 + n is ISO-8859-n
constexpr int kIsoLatinLast = 28606;

} // namespace

std::span<const CodePageNames> namedCodePages()
{
    return kNamedCodePages;
}

std::vector<std::string> icuConverterNames(int codePage)
{
    std::vector<std::string> names;
    if (codePage <= 0)
        return names;
    const CodePageNames *row = namedCodePage(codePage);
    names.push_back(row && row->icuName ? std::string(row->icuName)
                                        : "windows-" + std::to_string(codePage));
    if (isIbmNumberedCodePage(codePage))
        names.push_back("ibm-" + std::to_string(codePage));
    return names;
}

QString engineEncodingName(int codePage)
{
    const CodePageNames *row = namedCodePage(codePage);
    if (row && row->engineLabel)
        return QString::fromLatin1(row->engineLabel);
    if (codePage > kIsoLatinBase && codePage <= kIsoLatinLast)
        return QStringLiteral("ISO-8859-") + QString::number(codePage - kIsoLatinBase);
    if (!isKnownCodePage(codePage))
        return {};
    return QStringLiteral("windows-") + QString::number(codePage);
}

} // namespace quorvel
