// The one table of the code pages Quorvel knows by name: for a Windows code-page number, the ICU
// converter that reads and writes it and the label the browser engine knows it by. Decoding
// (CodePages.h) and the browser control's default text encoding (platform/CodePage.h) both read
// it, so a code page cannot decode under one name and be shown under another.
#pragma once

#include <QString>

#include <span>
#include <string>
#include <vector>

namespace quorvel {

// A code page whose names are not the ones its number gives by rule. The rules: the ICU name
// is "windows-<number>"; the engine's label is "ISO-8859-<n>" for 28590 + n, else
// "windows-<number>" for a code page ICU knows.
struct CodePageNames
{
    int number;
    const char *icuName;     // nullptr: by rule
    const char *engineLabel; // nullptr: by rule
};

// The table's rows, in ascending number.
std::span<const CodePageNames> namedCodePages();

// The ICU converter names to try for a code page, in order: the table's or the rule's name,
// then "ibm-<number>" for the EBCDIC code pages Windows numbers after IBM's. Empty for a number
// that is not positive.
std::vector<std::string> icuConverterNames(int codePage);

// The name the browser engine knows the code page by ("GBK", "windows-1252", "UTF-8"), or an
// empty text for a code page the machine cannot convert to.
QString engineEncodingName(int codePage);

} // namespace quorvel
