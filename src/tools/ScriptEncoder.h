// The script encoder of the encode tools: the classic encoded-script format that pages carry
// inside script elements, so blocks found on real pages decode and encoded text runs where that
// format is understood.
//
// A block is "#@~^", the body length as six base64 characters and "==", the body, the checksum of
// the plain text as six base64 characters and "==", then "^#~@". In the body, CR, LF, "<", ">" and
// "@" are written as "@#", "@&", "@!", "@*" and "@$"; tab and the printable ASCII characters go
// through one of three substitution tables, chosen by the character's place in a fixed 64-step
// pattern; every other character is copied as it is and does not advance the pattern. The checksum
// is the sum of the plain text's UTF-16 code units, the length counts the body's code units.
#pragma once

#include <QString>

namespace quorvel {

// The whole of `plain` as one encoded block. Every text round-trips through decodeScriptBlocks().
QString encodeScriptBlock(const QString &plain);

// `text` with every encoded block in it replaced by its plain text and everything else left as it
// was. A "#@~^" without a well-formed length after it is ordinary text. Throws ScriptError naming
// the block (its number and character position) when a block has no end where its length says,
// holds an unknown "@" escape, or its checksum does not match.
QString decodeScriptBlocks(const QString &text);

// The encoder object of the encode tools; its two methods take the file extension, the text, the
// flags and the default language, as the tools call them.
class ScriptEncoder
{
public:
    // Encodes the whole text of a script file (".js", ".jse", ".vbs" or ".vbe") into one block.
    // The flags and the default language have no effect on script files. Throws ScriptError for
    // any other extension.
    QString EncodeScriptFile(const QString &extension, const QString &text, int flags,
                             const QString &defaultLanguage) const;
    // Decodes every block in the text, whatever the extension; see decodeScriptBlocks().
    QString DecodeScriptFile(const QString &extension, const QString &text, int flags,
                             const QString &defaultLanguage) const;
};

} // namespace quorvel
