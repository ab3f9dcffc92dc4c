// The ten categories of the analysis report over fixture documents (tests/fixtures/analyzer):
// exact report texts, the found-nothing messages, every kind of guard and the failures that
// no guard covers.
#include "analyzer/Categories.h"
#include "analyzer/ReportBuilder.h"
#include "common/TextRoutines.h"

#include <QCoreApplication>
#include <QFile>
#include <QJSEngine>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <ostream>

using namespace quorvel;

// Puts a gtest printer for QString inside Qt's namespace so argument-dependent lookup finds it;
// failed EXPECT_EQ on report texts then prints the text as quoted UTF-8 instead of raw bytes.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// The report's own literals, written out again here so that a changed literal shows.
const QString kTable = QStringLiteral("<table border=1 bordercolor=#d8d8f0>");
// Closing of a complete table plus a line break; the Links, Images, Flash and Media lists end with
// a bare "</table>" instead, so those expectations spell their ending out.
const QString kTableEnd = QStringLiteral("</table><br />");

// Wraps text in the 250px-high read-only view used for page, frame, script and style sheet source;
// text goes in unchanged, so callers pass it already escaped as the report writes it.
QString box(const QString &text)
{
    return QStringLiteral("<textarea style=\"height:250px;width:100%;\">") + text +
           QStringLiteral("</textarea><br /><br />");
}

// Returns the fixture's top-level JSON object; a file that cannot be opened gives a null value,
// and text that is not a JSON object parses to an empty object, so both look empty to the guard in
// the parameterized test.
QJsonValue loadFixture(const QString &name)
{
    QFile file(QStringLiteral(QUORVEL_TEST_FIXTURES "/analyzer/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QJsonValue();
    return QJsonDocument::fromJson(file.readAll()).object();
}

// root with the value at path ("links/1/href") replaced.
QJsonValue replaced(const QJsonValue &root, QStringList path, const QJsonValue &value)
{
    // An exhausted path means this node is the target: the whole subtree is swapped for the new
    // value.
    if (path.isEmpty())
        return value;
    const QString step = path.takeFirst();
    // Inside an array the step is an index; for "links/1/href" the root object yields "links",
    // step "1" picks element 1, and "href" is then replaced inside that element's object.
    if (root.isArray()) {
        QJsonArray array = root.toArray();
        const int index = step.toInt();
        array[index] = replaced(array.at(index), path, value);
        return array;
    }
    // Any non-array node is treated as an object; a step naming an absent member starts from an
    // undefined value, so a path can add members, and the MissingMember case assigns an undefined
    // value here so the document ends up without "cookie".
    QJsonObject object = root.toObject();
    object[step] = replaced(object.value(step), path, value);
    return object;
}

// A one-member object whose "$e" holds the reason; the snapshot reads such a member as a failed
// read, throwing DocReadError with that reason, as the cookie check in the snapshot-text test
// shows.
QJsonValue refused(const QString &reason)
{
    return QJsonObject{{QStringLiteral("$e"), reason}};
}

// One edit to a fixture: a slash-separated path into the JSON and the value to put there.
struct Change
{
    QString path;
    QJsonValue value;
};

// Applies the changes in list order, each to the result of the previous one, so a later change to
// the same path wins; the edited JSON then becomes the snapshot document the report reads.
HtmlDocument documentOf(const QString &fixture, const QList<Change> &changes = {})
{
    QJsonValue root = loadFixture(fixture);
    for (const Change &change : changes)
        root = replaced(root, change.path.split(u'/'), change.value);
    return DocumentSnapshot(root).document();
}

// One report case: word picks the category, frameIntercept goes straight into the context, and
// expected is the whole report text after the call.
struct Case
{
    const char *name;
    QString fixture;
    QString word;
    bool frameIntercept;
    QList<Change> changes;
    QString expected;
};

// Lets gtest print a case by its name alone instead of dumping the struct's bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class CategoryReport : public ::testing::TestWithParam<Case>
{
};

// Each case builds the report for one category word and compares the full text exactly, so any
// changed row, label or separator fails.
TEST_P(CategoryReport, GivesTheExactReportText)
{
    const Case &c = GetParam();
    // Stops the case when the fixture did not load, so an unreadable file is not mistaken for a
    // page with nothing in it and matched against a found-nothing message.
    ASSERT_FALSE(loadFixture(c.fixture).toObject().isEmpty())
        << "fixture " << c.fixture.toStdString();
    AnalyzeContext context;
    context.frameIntercept = c.frameIntercept;
    // A fixed location address shared by every case; the expected texts never depend on it.
    context.locationUrl = QStringLiteral("http://127.0.0.1/page.html");
    // The report starts with unrelated text so each expectation also proves that the category
    // replaces the text instead of appending to it.
    QString report = QStringLiteral("old text that every category replaces");
    buildReportText(c.word, documentOf(c.fixture, c.changes), context, report);
    EXPECT_EQ(report, c.expected);
}

// One two-cell property row; row("Cookies", "a=1") gives "<tr><td>Cookies:
// </td><td>a=1</td></tr>", and a null value leaves the second cell empty.
QString row(const QString &label, const QString &value)
{
    return QStringLiteral("<tr><td>") + label + QStringLiteral(": </td><td>") + value +
           QStringLiteral("</td></tr>");
}

// The page table for frameset.json; with frameIntercept set (the "FramesOff" case) the report
// stops here, and without it the frame tables follow.
const QString kFramesetPageTable =
    kTable + row(u"载入状态"_qs, u"complete"_qs) +
    row(u"网页来源"_qs, u"http://127.0.0.1/start.html"_qs) + row(u"所属域名"_qs, u"&nbsp;"_qs) +
    row(u"网页地址"_qs, u"http://127.0.0.1/frames.html"_qs) +
    row(u"网页标题"_qs, u"<b>Frames</b>"_qs) + row(u"默认语言"_qs, u"GBK"_qs) +
    row(u"网页尺寸"_qs, u"312"_qs) + row(u"建立日期"_qs, u"12/13/2026"_qs) +
    row(u"Cookies"_qs, u"a=1"_qs) + kTableEnd;

// One table per frame, in frame order, each opening with the frame page row; the error lines count
// frames from zero, so the second frame, right.html, reports "框架(1)"; the fourth entry has no
// browser and gets no frame page row at all.
const QString kFramesetFrameTables =
    // A frame whose file rows fail as a group: none of them, the cookie row still follows.
    kTable + row(u"框架页"_qs, u"http://127.0.0.1/left.html"_qs) +
    row(u"载入状态"_qs, u"complete"_qs) + row(u"网页来源"_qs, QString()) +
    row(u"所属域名"_qs, u"127.0.0.1"_qs) + row(u"网页地址"_qs, u"http://127.0.0.1/left.html"_qs) +
    row(u"网页标题"_qs, u"Left"_qs) + row(u"默认语言"_qs, u"GBK"_qs) +
    row(u"Cookies"_qs, QString()) + kTableEnd +
    // Another origin: the frame page row, then the error line, table left open.
    kTable + row(u"框架页"_qs, u"http://localhost/right.html"_qs) +
    u"框架(1)读取错误。<br /><br />"_qs +
    // An unguarded row of the frame fails after the others.
    kTable + row(u"框架页"_qs, u"http://127.0.0.1/bottom.html"_qs) +
    row(u"载入状态"_qs, u"interactive"_qs) + row(u"网页来源"_qs, QString()) +
    row(u"所属域名"_qs, u"127.0.0.1"_qs) + row(u"网页地址"_qs, u"http://127.0.0.1/bottom.html"_qs) +
    row(u"网页标题"_qs, u"Bottom"_qs) + row(u"默认语言"_qs, u"GBK"_qs) +
    row(u"网页尺寸"_qs, u"9"_qs) + row(u"建立日期"_qs, u"12/13/2026"_qs) +
    row(u"修改日期"_qs, u"12/13/2026"_qs) + row(u"更新时间"_qs, u"12/13/2026 01:02:03"_qs) +
    u"框架(2)读取错误。<br /><br />"_qs +
    // No browser at all.
    kTable + u"框架(3)读取错误。<br /><br />"_qs + kTable +
    row(u"框架页"_qs, u"http://127.0.0.1/blank.html"_qs) + u"框架(4)读取错误。<br /><br />"_qs;

// The page's markup with only "<" escaped, so ">" and quotes stay as they are; the leading newline
// and trailing space are part of the expected text.
const QString kPageSourceBox =
    u"当前页源代码:<br />"_qs +
    box(u"\n&lt;html>&lt;frameset>&lt;frame src=left.html>&lt;/frameset>&lt;/html> "_qs);

// The selection box is followed by one extra line break before the page source.
const QString kSelectionPart =
    u"选择部分的源代码:<br />"_qs + box(u"&lt;b>picked&lt;/b> text"_qs) + u"<br />"_qs;

// Takes the selection box's place both when the selection itself is refused and when only its text
// range is refused; the page source still follows.
const QString kSelectionUnreadable =
    u"选择部分的源代码无法被读取, 可能和当前页不属于同一个域.<br /><br />"_qs;

// Media row: the address is both the unquoted link target and the link text; the markup goes after
// a line break only when passed, so the default null string makes a row with the address alone.
QString mediaRow(const QString &address, const QString &markup = QString())
{
    QString text = u"<tr><td>地址:</td><td><a href="_qs + address + u" target=_blank>"_qs +
                   address + u"</a>"_qs;
    if (!markup.isNull())
        text += u"<br />"_qs + markup;
    return text + u"</td></tr>"_qs;
}

// Flash row: unlike media rows the address is plain text, not a link, and its label has a space
// before the closing cell tag.
QString flashRow(const QString &address, const QString &markup)
{
    return u"<tr><td>地址: </td><td>"_qs + address + u"<br />"_qs + markup + u"</td></tr>"_qs;
}

// Two script tables: an inline script has an empty path cell, a script with src shows its absolute
// address, and each shows the element's own markup with "<" escaped.
const QString kScriptTables =
    kTable + u"<tr><td>路径: </td><td></td></tr>"_qs + u"<tr><td valign=top>源代码: </td><td>"_qs +
    box(u"&lt;script>if (a &lt; b) x();&lt;/script>"_qs) + u"</td></tr>"_qs + kTableEnd + kTable +
    u"<tr><td>路径: </td><td>http://127.0.0.1/lib.js</td></tr>"_qs +
    u"<tr><td valign=top>源代码: </td><td>"_qs + box(u"&lt;script src=\"lib.js\">&lt;/script>"_qs) +
    u"</td></tr>"_qs + kTableEnd;

// The inline sheet's text is not escaped: its "</textarea>" ends the box early in the page.
const QString kStyleSheetTables =
    kTable + u"<tr><td>id:</td><td>inline</td></tr><tr><td>href:</td><td></td></tr>"_qs +
    u"<tr><td>media:</td><td>screen</td></tr><tr><td valign=top>cssText:</td><td>"_qs +
    box(u"b { color: red; }\r\n/* </textarea><i>early</i> */"_qs) + u"</td></tr>"_qs + kTableEnd +
    kTable +
    u"<tr><td>id:</td><td></td></tr><tr><td>href:</td><td>http://127.0.0.1/site.css</td></tr>"_qs +
    u"<tr><td>media:</td><td></td></tr><tr><td valign=top>cssText:</td><td>"_qs +
    box(u"p { margin: 0px; }"_qs) + u"</td></tr>"_qs + kTableEnd;

// Gives the first applet an empty class id so the Media case can read past it; left as in the
// fixture, that read fails, as the MediaClassId failure case shows.
const QList<Change> kMediaFirstObjectReadable = {{u"applets/0/classid"_qs, u""_qs}};

// Test names come from each case's name field, so those names must stay unique and usable as
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Categories, CategoryReport,
    ::testing::Values(
        // Found nothing.
        Case{"LinksNone", u"empty.json"_qs, u"Links"_qs, false, {}, u"当前页中没有链接..."_qs},
        Case{"ImagesNone", u"empty.json"_qs, u"Images"_qs, false, {}, u"当前页中没有图片..."_qs},
        Case{
            "ScriptsNone", u"empty.json"_qs, u"Scripts"_qs, false, {}, u"当前页中没有脚本段..."_qs},
        Case{"CssNone", u"empty.json"_qs, u"CSS"_qs, false, {}, u"当前页中没有样式表..."_qs},
        Case{"FormsNone", u"empty.json"_qs, u"Forms"_qs, false, {}, u"当前页中没有表单..."_qs},
        Case{"FlashNone", u"empty.json"_qs, u"Flash"_qs, false, {}, u"当前页中没有Flash..."_qs},
        Case{"MediaNone", u"empty.json"_qs, u"Media"_qs, false, {}, u"当前页中没有媒体文件..."_qs},
        Case{
            "FramesNone", u"empty.json"_qs, u"Frames"_qs, false, {}, u"当前页中不包含框架页..."_qs},
        Case{"SourceNothingSelected",
             u"empty.json"_qs,
             u"SourceCode"_qs,
             false,
             {},
             u"当前页源代码:<br />"_qs +
                 box(u"&lt;html>&lt;head>&lt;/head>&lt;body>&lt;/body>&lt;/html>"_qs)},
        // Properties: guarded domain and file rows, the frame walk and its error lines.
        Case{"PropertiesFramesOff",
             u"frameset.json"_qs,
             u"Properties"_qs,
             true,
             {},
             kFramesetPageTable},
        Case{"PropertiesFramesOn",
             u"frameset.json"_qs,
             u"Properties"_qs,
             false,
             {},
             kFramesetPageTable + kFramesetFrameTables},
        Case{"PropertiesFileSizeRefused",
             u"empty.json"_qs,
             u"Properties"_qs,
             false,
             {{u"fileSize"_qs, refused(u"no size"_qs)}},
             kTable + row(u"载入状态"_qs, u"complete"_qs) + row(u"网页来源"_qs, QString()) +
                 row(u"所属域名"_qs, u"127.0.0.1"_qs) +
                 row(u"网页地址"_qs, u"http://127.0.0.1/empty.html"_qs) +
                 row(u"网页标题"_qs, QString()) + row(u"默认语言"_qs, u"GBK"_qs) +
                 row(u"Cookies"_qs, QString()) + kTableEnd},
        // Frames and the markup of selection, page and frames.
        Case{"FramesOn",
             u"frameset.json"_qs,
             u"Frames"_qs,
             false,
             {},
             u"http://127.0.0.1/left.html<br /><br />http://localhost/right.html<br /><br />"
             "http://127.0.0.1/bottom.html<br /><br />框架(3)读取错误。<br /><br />"
             "http://127.0.0.1/blank.html<br /><br />"_qs},
        Case{"FramesIntercepted",
             u"frameset.json"_qs,
             u"Frames"_qs,
             true,
             {},
             u"当前页中不包含框架页..."_qs},
        Case{"SourceFramesOff",
             u"frameset.json"_qs,
             u"SourceCode"_qs,
             true,
             {},
             kSelectionPart + kPageSourceBox},
        Case{"SourceFramesOn",
             u"frameset.json"_qs,
             u"SourceCode"_qs,
             false,
             {},
             kSelectionPart + kPageSourceBox + u"<br />框架页: http://127.0.0.1/left.html"_qs +
                 box(u"&lt;html>&lt;body>left&lt;/body>&lt;/html>"_qs) +
                 u"<br />框架页: http://localhost/right.html框架(1)读取错误。<br /><br />"_qs +
                 // The body's own markup when the root element cannot be read.
                 u"<br />框架页: http://127.0.0.1/bottom.html"_qs +
                 box(u"&lt;body>bottom&lt;/body>"_qs) + u"框架(3)读取错误。<br /><br />"_qs +
                 u"<br />框架页: http://127.0.0.1/blank.html框架(4)读取错误。<br /><br />"_qs},
        Case{"SourceControlSelected",
             u"frameset.json"_qs,
             u"SourceCode"_qs,
             true,
             {{u"selection/range/textRange"_qs, refused(u"a control"_qs)}},
             kSelectionUnreadable + kPageSourceBox},
        Case{"SourceSelectionRefused",
             u"frameset.json"_qs,
             u"SourceCode"_qs,
             true,
             {{u"selection"_qs, refused(u"another domain"_qs)}},
             kSelectionUnreadable + kPageSourceBox},
        // Lists.
        Case{
            "Links",
            u"lists.json"_qs,
            u"Links"_qs,
            false,
            {},
            kTable +
                u"<tr><td><a href=\"a.html\">A &amp; <b>B</b></a></td><td>http://127.0.0.1/a.html</td></tr>"_qs +
                u"<tr><td><area href=\"map.html\"></td><td>http://127.0.0.1/map.html</td></tr>"_qs +
                u"</table>"_qs},
        Case{
            "ImagesCaptionRule",
            u"lists.json"_qs,
            u"Images"_qs,
            false,
            {},
            kTable +
                u"<tr><td valign=top>Title shown</td><td>http://127.0.0.1/1.png<br /><img src=\"1.png\" title=\"Title shown\"></td></tr>"_qs +
                u"<tr><td valign=top>Alt shown</td><td>http://127.0.0.1/2.png<br /><img src=\"2.png\" alt=\"Alt shown\"></td></tr>"_qs +
                u"</table>"_qs},
        Case{"Scripts", u"lists.json"_qs, u"Scripts"_qs, false, {}, kScriptTables},
        Case{"StyleSheets", u"lists.json"_qs, u"CSS"_qs, false, {}, kStyleSheetTables},
        // Flash and media.
        Case{"Flash",
             u"media.json"_qs,
             u"Flash"_qs,
             false,
             {},
             kTable +
                 flashRow(u"intro.swf"_qs,
                          u"<object codebase=\"http://download.macromedia.com/\"></object>"_qs) +
                 flashRow(u"upper.swf"_qs, u"<object classid=\"CLSID:D27CDB6E\"></object>"_qs) +
                 // Without a class id: named by its type, or by a movie's address.
                 flashRow(u"http://127.0.0.1/typed"_qs, u"<object id=typed></object>"_qs) +
                 flashRow(u"http://127.0.0.1/anim.SWF?v=1"_qs, u"<object id=swf></object>"_qs) +
                 flashRow(u"http://127.0.0.1/Movie.SWF"_qs, u"<embed src=\"Movie.SWF\">"_qs) +
                 flashRow(u"http://127.0.0.1/clip.flv"_qs, u"<embed src=\"clip.flv\">"_qs) +
                 flashRow(u"http://127.0.0.1/player"_qs,
                          u"<embed src=\"player\" data-kind=\"Flash\">"_qs) +
                 u"</table>"_qs},
        Case{"Media", u"media.json"_qs, u"Media"_qs, false, kMediaFirstObjectReadable,
             kTable + mediaRow(u"song.wma"_qs, u"<object id=wmp6></object>"_qs) +
                 mediaRow(u"clip.rm"_qs, u"<object id=real></object>"_qs) +
                 mediaRow(u"http://127.0.0.1/v.wmv"_qs, u"<object id=wmp7></object>"_qs) +
                 mediaRow(u"http://127.0.0.1/tune.mp3"_qs, u"<embed src=\"tune.mp3\">"_qs) +
                 mediaRow(u"http://127.0.0.1/film.rmvb"_qs) +
                 mediaRow(u"http://127.0.0.1/music.middle/index.html"_qs) + mediaRow(u"bg.mid"_qs) +
                 // Video and audio: the element's own address, then its sources and tracks;
                 // one that names none is no row.
                 mediaRow(u"http://127.0.0.1/film.mp4"_qs, u"<video src=\"film.mp4\"></video>"_qs) +
                 mediaRow(u"http://127.0.0.1/a.ogg"_qs, u"<source src=\"a.ogg\">"_qs) +
                 mediaRow(u"http://127.0.0.1/a.vtt"_qs, u"<track src=\"a.vtt\">"_qs) +
                 u"</table>"_qs}),
    [](const ::testing::TestParamInfo<Case> &row) { return std::string(row.param.name); });

// Unguarded reads that fail: the operation stops with the reason, the text built so far stays.
struct FailureCase
{
    // Name used for the generated test and for printing.
    const char *name;
    // Fixture file read from the analyzer fixture directory.
    QString fixture;
    // Category word passed to buildReportText.
    QString word;
    // Edits applied before the snapshot is built, usually one refused member.
    QList<Change> changes;
    // The report text exactly as it stands when the read fails.
    QString partialReport;
    // The reason the thrown DocReadError must carry.
    QString reason;
};

// Prints only the case name in gtest messages.
void PrintTo(const FailureCase &c, std::ostream *os)
{
    *os << c.name;
}

// Fixture for the cases where a read fails with no guard around it.
class UnguardedFailure : public ::testing::TestWithParam<FailureCase>
{
};

// Every expected partial text begins with the table opening, never with "old", so each category
// clears the report before the read that fails.
TEST_P(UnguardedFailure, StopsWithTheReasonAndKeepsThePartialText)
{
    // The failure case for this instantiation.
    const FailureCase &c = GetParam();
    // Default context for every failure case.
    AnalyzeContext context;
    // Any leftover of this starting text in the result would show the report was not cleared.
    QString report = QStringLiteral("old");
    // A call that returns normally records a failure but still falls through to the report check;
    // any exception other than DocReadError escapes and gtest reports it.
    try {
        buildReportText(c.word, documentOf(c.fixture, c.changes), context, report);
        ADD_FAILURE() << "no failure";
    } catch (const DocReadError &error) {
        // The reason is the text placed in the refused member, or the snapshot's own message for a
        // missing member.
        EXPECT_EQ(error.reason(), c.reason);
    }
    // Checked on both paths, so the text built before the failure is compared in full.
    EXPECT_EQ(report, c.partialReport);
}

// Named by each failure case's name field.
INSTANTIATE_TEST_SUITE_P(
    Categories, UnguardedFailure,
    ::testing::Values(
        FailureCase{
            "LinkAddress",
            u"lists.json"_qs,
            u"Links"_qs,
            {{u"links/1/href"_qs, refused(u"href refused"_qs)}},
            kTable +
                u"<tr><td><a href=\"a.html\">A &amp; <b>B</b></a></td><td>http://127.0.0.1/a.html</td></tr>"_qs,
            u"href refused"_qs},
        FailureCase{"ReadyState",
                    u"empty.json"_qs,
                    u"Properties"_qs,
                    {{u"readyState"_qs, refused(u"refused"_qs)}},
                    kTable,
                    u"refused"_qs},
        FailureCase{"NoDocument",
                    u"empty.json"_qs,
                    u"Links"_qs,
                    {{u"links"_qs, refused(u"no document"_qs)}},
                    kTable,
                    u"no document"_qs},
        // Each applet's class id is read by "Media": a refused one ends it.
        FailureCase{"MediaClassId",
                    u"media.json"_qs,
                    u"Media"_qs,
                    {},
                    kTable,
                    u"classid must not be read when the codebase names Flash"_qs},
        FailureCase{"PageBody",
                    u"frameset.json"_qs,
                    u"SourceCode"_qs,
                    {{u"body"_qs, refused(u"no body"_qs)}},
                    u"选择部分的源代码:<br />"_qs + box(u"&lt;b>picked&lt;/b> text"_qs) +
                        u"<br />"_qs,
                    u"no body"_qs},
        FailureCase{"ImageTitleWhenAltEmpty",
                    u"lists.json"_qs,
                    u"Images"_qs,
                    {{u"images/0/title"_qs, refused(u"title refused"_qs)}},
                    kTable + u"<tr><td valign=top>"_qs,
                    u"title refused"_qs},
        FailureCase{"StyleSheetText",
                    u"lists.json"_qs,
                    u"CSS"_qs,
                    {{u"styleSheets/0/cssText"_qs, refused(u"Cannot access rules"_qs)}},
                    kTable + u"<tr><td>id:</td><td>inline</td></tr><tr><td>href:</td><td></td></tr>"
                             "<tr><td>media:</td><td>screen</td></tr>"_qs,
                    u"Cannot access rules"_qs},
        FailureCase{"MissingMember",
                    u"empty.json"_qs,
                    u"Properties"_qs,
                    {{u"cookie"_qs, QJsonValue(QJsonValue::Undefined)}},
                    kTable + row(u"载入状态"_qs, u"complete"_qs) + row(u"网页来源"_qs, QString()) +
                        row(u"所属域名"_qs, u"127.0.0.1"_qs) +
                        row(u"网页地址"_qs, u"http://127.0.0.1/empty.html"_qs) +
                        row(u"网页标题"_qs, QString()) + row(u"默认语言"_qs, u"GBK"_qs) +
                        row(u"网页尺寸"_qs, u"60"_qs) + row(u"建立日期"_qs, u"12/13/2026"_qs) +
                        row(u"修改日期"_qs, u"12/13/2026"_qs) +
                        row(u"更新时间"_qs, u"12/13/2026 01:02:03"_qs),
                    u"The page's document has no member \"cookie\""_qs}),
    [](const ::testing::TestParamInfo<FailureCase> &row) { return std::string(row.param.name); });

// Category words match only exactly and in their exact letter case: lower case, upper case, a null
// string and a truncated word all leave the report as it was.
TEST(Dispatch, AWordThatNamesNoCategoryLeavesTheReportText)
{
    // Each word gets a fresh report, so one word's effect cannot hide another's.
    for (const QString &word : {u"links"_qs, u"PROPERTIES"_qs, QString(), u"Link"_qs}) {
        QString report = QStringLiteral("status line<br />");
        // Default context; the words are the only thing that varies.
        buildReportText(word, documentOf(u"lists.json"_qs), AnalyzeContext(), report);
        // The word is printed with a failure so the failing one is named.
        EXPECT_EQ(report, u"status line<br />"_qs) << word.toStdString();
    }
}

// Forms: the identity rows, the guarded action, the previews, the query string, the control
// rows with the label rule and the lt-escaped markup.
class FormsReport : public ::testing::Test
{
protected:
    // The report with each preview script's escaped text cut out, and those texts as the
    // report page's unescape() gives them back.
    static QString withoutPreviews(const QString &report, QStringList &previews)
    {
        // Captures the argument of each o.write(unescape("...")) call in the report, the escaped
        // form markup written into a preview frame.
        static const QRegularExpression escaped(
            QStringLiteral("o\\.write\\(unescape\\(\"([^\"]*)\"\\)\\)"));
        // QCoreApplication keeps a reference to argc, so argc and argv are static and outlive the
        // application object, which is created once on the first call and then reused.
        static int argc = 1;
        static char name[] = "tst_analyzer_categories";
        static char *argv[] = {name, nullptr};
        static QCoreApplication app(argc, argv); // the script engine needs one
        // A fresh engine for each call; it only supplies the script unescape function.
        QJSEngine engine;
        // Copy of the report in which the payloads get replaced.
        QString rest = report;
        // Walks every preview script in report order, so previews line up with the forms.
        auto it = escaped.globalMatch(report);
        // Each match is one form's preview.
        while (it.hasNext()) {
            // Next preview match.
            const auto match = it.next();
            // The escaped text between the quotes.
            const QString payload = match.captured(1);
            // The payload may hold only ASCII letters, digits, %XX and %uXXXX with upper-case hex,
            // which is what scriptEscape writes, so no quote or angle bracket reaches the script's
            // string literal.
            EXPECT_TRUE(
                QRegularExpression(QStringLiteral("^([A-Za-z0-9]|%[0-9A-F]{2}|%u[0-9A-F]{4})*$"))
                    .match(payload)
                    .hasMatch());
            // Decodes the payload with the script engine's unescape, the same decoding the report
            // page's script applies when the preview runs.
            previews << engine.globalObject()
                            .property(QStringLiteral("unescape"))
                            .call({payload})
                            .toString();
            // Puts a fixed placeholder in the payload's place, so the rest of the report can be
            // compared without the escaped text.
            rest.replace(payload, QStringLiteral("PREVIEW"));
        }
        // The report with placeholders in place of payloads.
        return rest;
    }

    // Expected table for one form: identity rows as given, a preview frame named iframe<index>,
    // its script with the placeholder, the PostStr row, the controls inside a form that never
    // submits, and the lt-escaped markup in a 100px box; index 1 gives "iframe1" in both the frame
    // id and "var o=iframe1.document".
    static QString formTable(int index, const QString &identity, const QString &query,
                             const QString &controls, const QString &markup)
    {
        // The index as text, used in both the frame id and the script.
        const QString i = QString::number(index);
        // The whole table, ending with the usual table closing and line break.
        return kTable + identity + u"<tr><td valign=top>显示为:</td><td><iframe id=iframe"_qs + i +
               u" src=about:blank style=\"width:100%;height:100%;\"></iframe></td></tr>"_qs +
               u"<script>var o=iframe"_qs + i +
               u".document;o.open;o.write(unescape(\"PREVIEW\"));o.close;</script>"_qs +
               u"<tr><td valign=top>PostStr:</td><td>"_qs + query + u"</td></tr>"_qs +
               u"<tr><td valign=top>包含元素:</td><td><form style=\"margin:0px;\" onsubmit=\"return false;\"><table border=1 bordercolor=#d8d8f0>"_qs +
               controls + u"</table></form></td></tr>"_qs +
               u"<tr><td valign=top>源代码:</td><td><textarea style=\"height:100px;width:100%;\">"_qs +
               markup + u"</textarea></td></tr>"_qs + kTableEnd;
    }
};

// One report over forms.json with two forms, compared with previews cut out, then the two previews
// decoded and compared separately.
TEST_F(FormsReport, ListsTwoFormsWithPreviewsQueryAndControls)
{
    // Context for the forms report.
    AnalyzeContext context;
    // This address becomes the base line at the head of each preview.
    context.locationUrl = QStringLiteral("http://127.0.0.1/form.html");
    // Empty starting report.
    QString report;
    // Builds the Forms category.
    buildReportText(u"Forms"_qs, documentOf(u"forms.json"_qs), context, report);

    // Filled by withoutPreviews with the decoded previews.
    QStringList previews;
    // Report with placeholders instead of payloads.
    const QString rest = withoutPreviews(report, previews);
    // Control rows of the first form in element order; element 7, the OBJECT row, is the one the
    // letter-case test reads directly.
    const QString controls =
        u"<tr><td>INPUT</td><td><b>Name:</b> q <b>ID:</b>  <b>Type:</b> text <b>Value:</b> a "
        u"b</td><td><input name=\"q\" value=\"a b\"></td></tr>"
        "<tr><td>INPUT</td><td><b>Name:</b> go <b>ID:</b> g <b>Type:</b> submit <b>Value:</b> "
        "搜索</td><td><input type=\"submit\" name=\"go\" id=\"g\" value=\"搜索\"></td></tr>"
        // A check box directly inside a label shows the label.
        "<tr><td>INPUT</td><td><b>Name:</b>  <b>ID:</b>  <b>Type:</b> CheckBox <b>Value:</b> "
        "on</td><td><label><input type=\"checkbox\">Keep</label></td></tr>"
        // A radio button whose parent is not a label shows itself.
        "<tr><td>INPUT</td><td><b>Name:</b> deep <b>ID:</b>  <b>Type:</b> radio <b>Value:</b> "
        "1</td><td><input type=\"radio\" name=\"deep\" value=\"1\"></td></tr>"
        "<tr><td>SELECT</td><td><b>Name:</b> s <b>ID:</b> sel <b>Type:</b> select-one "
        "<b>Value:</b> two</td><td><select name=\"s\"><option>two</option></select></td></tr>"
        "<tr><td>TEXTAREA</td><td><b>Name:</b> t <b>ID:</b> ta</td><td><textarea "
        "name=\"t\">x</textarea></td></tr>"
        "<tr><td>FIELDSET</td><td>FIELDSET</td><td><fieldset name=\"fs\"></fieldset></td></tr>"
        // The refused data is left out, the rest of the row follows.
        "<tr><td>OBJECT</td><td><b>ID</b>: obj<br /><b>Data</b>: <br /><b>ClassId</b>: clsid:x<br /><b>Codebase</b>: http://127.0.0.1/x.cab</td><td><object id=\"obj\"></object></td></tr>"_qs;
    // The first form has all four identity rows and a query of name=value pairs each ended by "&",
    // with nothing percent-encoded; the second form's query and controls cells are empty.
    const QString expected =
        formTable(
            0,
            u"<tr><td>ID:</td><td>login</td></tr><tr><td>Name:</td><td>f1</td></tr>"
            "<tr><td>Method:</td><td>post</td></tr><tr><td>Action:</td><td>http://127.0.0.1/go.asp</td></tr>"_qs,
            // Controls whose value cannot be read add nothing; nothing is encoded.
            u"q=a b&go=搜索&=on&deep=1&s=two&t=x&"_qs, controls,
            u"&lt;form id=\"login\">&lt;input name=\"q\" value=\"a b\">&lt;/form>"_qs) +
        // The second form: no action row, as its action cannot be read.
        formTable(1,
                  u"<tr><td>ID:</td><td></td></tr><tr><td>Name:</td><td></td></tr>"
                  "<tr><td>Method:</td><td>get</td></tr>"_qs,
                  QString(), QString(), u"&lt;form>&amp; > &lt;b>x&lt;/b>&lt;/form>"_qs);
    // Compares everything except the payloads.
    EXPECT_EQ(rest, expected);

    // Preview head: the base line from the location address, then the inline style sheet's text
    // and a link for the external sheet with its absolute address.
    const QString styleHead = u"<base href=\"http://127.0.0.1/form.html\">\r\n"
                              "<style>input { color: 红; }</style>"
                              "<link href=\"http://127.0.0.1/site.css\" />"_qs;
    // One preview per form, in form order.
    ASSERT_EQ(previews.size(), 2);
    // The first preview is the head plus the form's raw markup, with no lt-escaping.
    EXPECT_EQ(previews[0],
              styleHead + u"<form id=\"login\"><input name=\"q\" value=\"a b\"></form>"_qs);
    // The second preview keeps "&amp;" and ">" exactly as the form markup has them.
    EXPECT_EQ(previews[1], styleHead + u"<form>&amp; > <b>x</b></form>"_qs);
}

// Refusing only the second style sheet's href drops the first sheet's inline style as well, so the
// preview keeps only the base line.
TEST_F(FormsReport, UnreadableStyleSheetsLeaveOnlyTheBaseLine)
{
    // Context for this report.
    AnalyzeContext context;
    // The base line repeats the location address as it is, even for about:blank.
    context.locationUrl = QStringLiteral("about:blank");
    // Empty starting report.
    QString report;
    // The change makes the external sheet's address refused.
    buildReportText(u"Forms"_qs,
                    documentOf(u"forms.json"_qs, {{u"styleSheets/1/href"_qs, refused(u"x"_qs)}}),
                    context, report);
    // Filled with the decoded previews.
    QStringList previews;
    // Only the decoded previews matter here; the rest of the report is not compared.
    withoutPreviews(report, previews);
    // Both forms still get a preview.
    ASSERT_EQ(previews.size(), 2);
    // The head holds no style or link, only the base line and the CRLF after it.
    EXPECT_EQ(
        previews[0],
        u"<base href=\"about:blank\">\r\n<form id=\"login\"><input name=\"q\" value=\"a b\"></form>"_qs);
}

// Refusing the id of the first form's second control ends the whole report with a DocReadError.
TEST_F(FormsReport, AControlWhoseDetailsCannotBeReadEndsTheAnalysis)
{
    // Starts empty; only what the report wrote before the failure is checked.
    QString report;
    // The first form's second element has its id refused.
    EXPECT_THROW(buildReportText(u"Forms"_qs,
                                 documentOf(u"forms.json"_qs,
                                            {{u"forms/0/elements/1/id"_qs, refused(u"id"_qs)}}),
                                 AnalyzeContext(), report),
                 DocReadError);
    // The first form's table stops after its preview script.
    EXPECT_TRUE(report.endsWith(u"\"));o.close;</script>"_qs)) << report.right(80).toStdString();
    // The first form's PostStr row is never written.
    EXPECT_FALSE(report.contains(u"PostStr"_qs));
}

// Checks the three text routines the reports use, with the exact rules shown by the expected
// values.
TEST(programReportText, EscapingTrimmingAndScriptEscaping)
{
    // Only "<" becomes "&lt;"; ">", "&" and quotes pass through unchanged.
    EXPECT_EQ(ltEscape(u"<a href=\"x&y\">1 > 0</a><"_qs),
              u"&lt;a href=\"x&y\">1 > 0&lt;/a>&lt;"_qs);
    // Code units up to U+0020 are stripped from both ends only; the inner 0x1F survives.
    EXPECT_EQ(trimBlanksAndControls(u"\r\n\t\x01 a \x1f b\x20\x1f"_qs), u"a \x1f b"_qs);
    // Only code units up to U+0020 are trimmed.
    EXPECT_EQ(trimBlanksAndControls(u"\u00a0a\u3000"_qs), u"\u00a0a\u3000"_qs);
    // Text made only of blanks and controls trims to an empty string.
    EXPECT_EQ(trimBlanksAndControls(u" \r\n"_qs), QString());
    // Letters and digits stay; other code units up to U+00FF become %XX (space %20, é %E9), higher
    // ones %uXXXX ('中' gives %u4E2D), and a character outside the BMP is escaped as its two
    // surrogates.
    EXPECT_EQ(scriptEscape(u"aZ9 b中<\u00e9\"%\U0001F600"_qs),
              u"aZ9%20b%u4E2D%3C%E9%22%25%uD83D%uDE00"_qs);
}

// The report page is a fixed head with UTF-8 content type and a style block, then a base line with
// target _blank, then the body, then "</html>".
TEST(ReportPage, HeadBaseLineAndBody)
{
    // An address with a space shows that the base address is written without encoding.
    const QString page = analysisReportPage(u"<b>body</b>"_qs, u"http://127.0.0.1/a b.html"_qs);
    // The page must begin with the content type line and the style rule for body.
    ASSERT_TRUE(page.startsWith(
        u"<html><meta http-equiv=content-type content=\"text/html; charset=UTF-8\">\r\n<style>body{color:black;"_qs));
    // Position of the base line; everything before it is the fixed head.
    const qsizetype base = page.indexOf(u"<base href="_qs);
    // Subtracting the six characters of "<html>" leaves a head of exactly 366 code units, so the
    // base line starts at offset 372; any change to the head's text moves it.
    EXPECT_EQ(base - 6, 366); // the head between "<html>" and the base line
    // From the base line on, the page is the base tag, CRLF, the body as given and the closing
    // tag.
    EXPECT_TRUE(page.mid(base).startsWith(
        u"<base href=\"http://127.0.0.1/a b.html\" target=\"_blank\" />\r\n<b>body</b></html>"_qs));
    // The body is the last thing before the closing tag.
    EXPECT_TRUE(page.endsWith(u"\" target=\"_blank\" />\r\n<b>body</b></html>"_qs));
    // The style block closes right before the base line, separated by CRLF.
    EXPECT_TRUE(page.contains(u"td{padding:5px;}</style>\r\n<base"_qs));
}

// For an about:blank location the source address is used, an empty source address gives an empty
// base, and any other location wins over the source address.
TEST(ReportPage, BaseAddressOfAPageLoadedFromText)
{
    // Context whose two addresses are varied in turn.
    AnalyzeContext context;
    // A page loaded from text.
    context.locationUrl = u"about:blank"_qs;
    // The address the text came from.
    context.sourceAddress = u"C:/pages/saved.html"_qs;
    // With about:blank as location, the source address is the base.
    EXPECT_EQ(reportBaseAddress(context), u"C:/pages/saved.html"_qs);
    // With no source address either, the base is empty.
    context.sourceAddress.clear();
    // Expects the empty result.
    EXPECT_EQ(reportBaseAddress(context), QString());
    // A real location address.
    context.locationUrl = u"http://127.0.0.1/x.html"_qs;
    // Set to show it is not used when the location is a real address.
    context.sourceAddress = u"ignored"_qs;
    // The location address is the base.
    EXPECT_EQ(reportBaseAddress(context), u"http://127.0.0.1/x.html"_qs);
}

// Element 7 of the first form is the OBJECT control; members are found regardless of letter case,
// and a member the snapshot lacks throws instead of giving an empty string.
TEST(DocumentModel, MembersReadByNameIgnoreLetterCase)
{
    // The OBJECT control of the first form.
    const HtmlElement object = documentOf(u"forms.json"_qs).forms().item(0).asForm().item(7);
    // Lower-case name finds the member.
    EXPECT_EQ(object.get(u"codebase"), u"http://127.0.0.1/x.cab"_qs);
    // Upper-case name finds the same kind of member.
    EXPECT_EQ(object.get(u"CLASSID"), u"clsid:x"_qs);
    // "Movie" is not in the snapshot, so the read throws.
    EXPECT_THROW(object.get(u"Movie"), DocReadError);
}

// Snapshot text uses JSON escapes including surrogate pairs; numbers and booleans read as their
// text, null and the empty string read as an empty string, and an "$e" object throws its reason.
TEST(DocumentModel, SnapshotTextDecodesEscapesAndKinds)
{
    // One text covering escapes, value kinds, a refused member and an empty list.
    const HtmlDocument doc =
        DocumentSnapshot::fromJsonText(
            uR"({"title":"a\"b\\c\/d\n\u4e2d\ud83d\ude00", "fileSize": 312, "domain": true,
                "referrer": null, "URL": "", "cookie": {"$e": "refused"}, "links": [ ]})"_qs)
            .document();
    EXPECT_EQ(doc.title(), u"a\"b\\c/d\n中\U0001F600"_qs);
    // The number 312 reads as "312".
    EXPECT_EQ(doc.fileSize(), u"312"_qs);
    // Boolean true reads as "true".
    EXPECT_EQ(doc.domain(), u"true"_qs);
    // A null member reads as an empty string.
    EXPECT_EQ(doc.referrer(), QString());
    // An empty string reads as an empty string.
    EXPECT_EQ(doc.URL(), QString());
    // The empty list has length zero.
    EXPECT_EQ(doc.links().length(), 0);
    // The refused cookie must throw.
    try {
        // Expected to throw.
        doc.cookie();
        ADD_FAILURE() << "no failure";
    } catch (const DocReadError &error) {
        // The reason is the refused member's text.
        EXPECT_EQ(error.reason(), u"refused"_qs);
    }
    // An index past the end of a list throws instead of giving an empty element.
    EXPECT_THROW(doc.links().item(0), DocReadError);
    // A frame index past the end has no browser: getting it works, reading from it fails.
    const HtmlDocument frameset =
        DocumentSnapshot::fromJsonText(uR"({"frames": [{"LocationURL": "x"}]})"_qs).document();
    // Index 0 has a browser, so its address reads.
    EXPECT_EQ(frameset.frames().browser(0).LocationURL(), u"x"_qs);
    // Index 1 is past the end: getting the browser works, but reading from it throws.
    EXPECT_THROW(frameset.frames().browser(1).LocationURL(), DocReadError);
}

// Empty text, unclosed or truncated objects, a top-level array, a bad literal, a missing colon, an
// unknown escape, trailing text and 2000 nested brackets must each throw DocReadError, never give
// a document.
TEST(DocumentModel, DamagedSnapshotTextIsAReadError)
{
    // Each text is damaged in a different way.
    const QStringList damaged = {
        u""_qs,     u"{"_qs,           u"{\"a\":}"_qs,  u"[1,2]"_qs,           u"{\"a\":\"x}"_qs,
        u"{} x"_qs, u"{\"a\":tru}"_qs, u"{\"a\" 1}"_qs, u"{\"a\":\"\\q\"}"_qs, QString(2000, u'[')};
    // The first 20 characters are printed with a failure to name the text.
    for (const QString &text : damaged)
        EXPECT_THROW(DocumentSnapshot::fromJsonText(text), DocReadError)
            << text.left(20).toStdString();
}

} // namespace
