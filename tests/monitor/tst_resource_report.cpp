// The resource report over tables of list lines: each kind, the extension rule, the user's
// extension list and the video-site rules.
#include "monitor/ResourceReport.h"

#include "PrintQString.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

using namespace quorvel;

namespace {

// Every report starts with this fixed head, \r\n line ends included, so page() can rebuild a whole
// expected report byte for byte.
const QString kHead = QString::fromUtf8(
    "<html>\r\n"
    "<meta http-equiv=content-type content=\"text/html; charset=UTF-8\">\r\n"
    "<style>body{color:black;font-size:12px;}td{color:black;font-size:12px;}"
    "INPUT,TEXTAREA,SELECT{BORDER-TOP-WIDTH: 1px; BORDER-LEFT-WIDTH: 1px; FONT-SIZE: 12px;"
    "BORDER-BOTTOM-WIDTH: 1px; COLOR: black;BORDER-RIGHT-WIDTH: 1px}"
    "table{BORDER-COLLAPSE:collapse;word-break:break-all;}td{padding:5px;}</style>\r\n");
// A report that lists no line holds exactly this one row, so tests compare the extracted rows with
// it to tell "nothing listed" from any listing.
const QString kNothing = QString::fromUtf8("<tr><td>资源页中可能没有您所要查看的条目...</td></tr>");

// The expected texts hold Chinese characters, so every literal goes through UTF-8 rather than the
// execution character set.
QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// Builds a whole expected report: head, a base tag carrying the given base unchanged (a null
// QString gives href=""), the table start, the rows and the closing tags.
QString page(const QString &base, const QString &rows)
{
    return kHead + u8("<base href=\"") + base + u8("\" target=\"_blank\" />") +
           u8("<table border=1 bordercolor=#d8d8f0>\r\n") + rows + u8("</table></html>");
}

QString plainRow(const QString &ext, const QString &line)
{
    return u8("<tr><td>") + ext + u8("</td><td><a href=\"") + line + u8("\" target=\"_blank\">") +
           line + u8("</a></td></tr>\r\n");
}

// The rows of a report: what lies between the table's start and its end.
QString rowsOf(const QString &report)
{
    // This is the same table start that page() writes, so the rows begin right after its \r\n.
    const QString start = u8("<table border=1 bordercolor=#d8d8f0>\r\n");
    const qsizetype from = report.indexOf(start) + start.size();
    // Searching for the end from the back takes everything up to the report's last closing tags as
    // rows.
    const qsizetype to = report.lastIndexOf(u8("</table></html>"));
    return report.mid(from, to - from);
}

} // namespace

// The CSS kind with one line gives the whole page: the base is written as given and the one row
// carries the lower-case extension.
TEST(ResourceReport, WholePageOfOneCssLine)
{
    const QStringList list = {u8("http://a.test/s/site.css")};
    EXPECT_EQ(ReportResources(list, u8("CSS"), u8("http://a.test/")),
              page(u8("http://a.test/"), plainRow(u8(".css"), list[0])));
}

// The kind and the base do not matter here: with no line to list, only the head, the base and the
// found-nothing row remain.
TEST(ResourceReport, EmptyListAndNoMatchGiveTheFoundNothingRow)
{
    EXPECT_EQ(ReportResources({}, u8("Image"), QString()), page(QString(), kNothing));
    // A CSS line in a JS report is not listed, so the report falls back to the same found-nothing
    // row.
    EXPECT_EQ(ReportResources({u8("http://a.test/x.css")}, u8("JS"), u8("b")),
              page(u8("b"), kNothing));
}

// One extension case: a line and the exact text resourceExtension must return for it, both as
// UTF-8.
struct ExtensionCase
{
    const char *line;
    const char *extension;
};

class Extension : public testing::TestWithParam<ExtensionCase>
{
};

TEST_P(Extension, IsDerivedFromTheFileNameOnly)
{
    // The line is streamed on failure so that a failing case names itself.
    EXPECT_EQ(resourceExtension(u8(GetParam().line)), u8(GetParam().extension)) << GetParam().line;
}

// The cases show the rules: the result is lower-cased, and a query or fragment never counts, so
// "Photo.JPG?next=other.png" gives ".jpg". A backslash also ends a directory name. A name with no
// dot, an empty line or a bare "?" gives an empty text.
INSTANTIATE_TEST_SUITE_P(
    Lines, Extension,
    testing::Values(
        ExtensionCase{"http://a.test/p/Photo.JPG?next=other.png#frag.gif", ".jpg"},
        ExtensionCase{"http://a.test/p/pic.png#x.css?y=z.js", ".png"},
        ExtensionCase{"http://a.test/p/run.php?f=a.swf", ".php"},
        // Ends in "/": the whole text is kept, so the host's last label and the path count.
        ExtensionCase{"http://www.example.com/", ".com/"},
        ExtensionCase{"http://www.example.com/dir/", ".com/dir/"},
        ExtensionCase{"http://a.test/v1.2/dir/", ".2/dir/"},
        ExtensionCase{"http://a.test:8080/", ""}, ExtensionCase{"http://a.test/noext", ""},
        ExtensionCase{"", ""}, ExtensionCase{"http://a.test/name.", "."},
        ExtensionCase{"http://a.test/archive.tar.GZ", ".gz"},
        ExtensionCase{"C:\\dir\\file.Mp3", ".mp3"}, ExtensionCase{"http://a.test/a\\b.x/c", ""},
        ExtensionCase{"file:pic.gif", ".gif"}, ExtensionCase{"http://a.test/x?", ""},
        ExtensionCase{"http://a.test/.htaccess", ".htaccess"}));

// One kind case: a name that becomes the test's name, the kind word, the line, and whether the
// report lists that line.
struct KindCase
{
    const char *name;
    const char *kind;
    const char *line;
    bool listed;
};

class KindRule : public testing::TestWithParam<KindCase>
{
};

TEST_P(KindRule, ListsTheKindsExtensionsOnly)
{
    const KindCase &c = GetParam();
    const QString line = u8(c.line);
    // The base is left null, since only the rows matter for whether the line was listed.
    const QString rows = rowsOf(ReportResources({line}, u8(c.kind), QString()));
    // The rows are compared with kNothing only, so for a listed case any row shape passes.
    if (c.listed)
        EXPECT_NE(rows, kNothing) << c.kind << " " << c.line;
    else
        EXPECT_EQ(rows, kNothing) << c.kind << " " << c.line;
}

// Image takes jpg, bmp, png and gif but not jpeg or ico. JS also takes vbs. In the IFrame cases,
// image and media extensions are left out, while pages, bare paths and empty lines are kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, KindRule,
    testing::Values(KindCase{"ImageJpg", "Image", "http://a.test/a.JPG", true},
                    KindCase{"ImageBmp", "Image", "http://a.test/a.bmp", true},
                    KindCase{"ImagePng", "Image", "http://a.test/a.png?x=1", true},
                    KindCase{"ImageGif", "Image", "http://a.test/a.gif", true},
                    KindCase{"ImageJpeg", "Image", "http://a.test/a.jpeg", false},
                    KindCase{"ImageIco", "Image", "http://a.test/favicon.ico", false},
                    KindCase{"FlashSwf", "Flash", "http://a.test/m.swf", true},
                    KindCase{"FlashFlv", "Flash", "http://a.test/m.FLV", true},
                    KindCase{"FlashMp4", "Flash", "http://a.test/m.mp4", false},
                    KindCase{"Css", "CSS", "http://a.test/s.css", true},
                    KindCase{"CssLess", "CSS", "http://a.test/s.less", false},
                    KindCase{"Js", "JS", "http://a.test/s.js", true},
                    KindCase{"Vbs", "JS", "http://a.test/s.vbs", true},
                    KindCase{"Json", "JS", "http://a.test/s.json", false},
                    KindCase{"MediaWmv", "Media", "http://a.test/m.wmv", true},
                    KindCase{"MediaRmvb", "Media", "http://a.test/m.rmvb", true},
                    KindCase{"MediaSmi", "Media", "http://a.test/m.smi", true},
                    KindCase{"MediaMid", "Media", "http://a.test/m.mid", true},
                    KindCase{"MediaSwfNot", "Media", "http://a.test/m.swf", false},
                    KindCase{"OtherHtml", "IFrame", "http://a.test/index.html", true},
                    KindCase{"OtherSlash", "IFrame", "http://a.test/", true},
                    KindCase{"OtherNoExt", "IFrame", "http://a.test/page", true},
                    KindCase{"OtherEmptyLine", "IFrame", "", true},
                    KindCase{"OtherJpgNot", "IFrame", "http://a.test/a.jpg", false},
                    KindCase{"OtherMidNot", "IFrame", "http://a.test/a.mid", false},
                    KindCase{"OtherPngNot", "IFrame", "http://a.test/a.PNG", false},
                    // Kind words are compared with their letter case: "image" is a user's list.
                    KindCase{"LowerKindIsUserList", "image", "http://a.test/a.jpg", false},
                    KindCase{"LowerKindIsUserListMatch", "image", "http://a.test/a.image", true}),
    [](const testing::TestParamInfo<KindCase> &row) { return std::string(row.param.name); });

// Rows differ by kind, and the extension cell is lower-cased even when the line's is not.
TEST(ResourceReport, RowShapesPerKind)
{
    const QString jpg = u8("http://a.test/p/Big.JPG?x=a.png#f");
    // An image row puts an img preview of the line before its link.
    EXPECT_EQ(rowsOf(ReportResources({jpg}, u8("Image"), QString())),
              u8("<tr><td>.jpg</td><td><img src=\"") + jpg + u8("\"><br /><a href=\"") + jpg +
                  u8("\" target=\"_blank\">") + jpg + u8("</a></td></tr>\r\n"));

    const QString swf = u8("http://a.test/movie.swf");
    const QString flv = u8("http://a.test/movie.flv");
    // An swf line gets this embedded player before its link. An flv line in the same Flash report
    // gets only a plain row.
    const QString player =
        u8("<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\" codebase=\"http://"
           "download.macromedia.com/pub/shockwave/cabs/flash/swflash.cab#version=7,0,19,0\" "
           "width=800>") +
        u8("<param name=\"movie\" value=\"") + swf + u8("\" />") +
        u8("<param name=\"quality\" value=\"high\" />") + u8("<embed src=\"") + swf +
        u8("\" quality=\"high\" pluginspage=\"http://www.macromedia.com/go/getflashplayer\" "
           "type=\"application/x-shockwave-flash\" width=800></embed></object><br />");
    // Both lines come out as one report, each row in list order, so a change in either row shape
    // fails here.
    EXPECT_EQ(rowsOf(ReportResources({swf, flv}, u8("Flash"), QString())),
              u8("<tr><td>.swf</td><td>") + player + u8("<a href=\"") + swf +
                  u8("\" target=\"_blank\">") + swf + u8("</a></td></tr>\r\n") +
                  plainRow(u8(".flv"), flv));

    // An empty line is an empty plain row of the "others" report.
    EXPECT_EQ(rowsOf(ReportResources({QString(), u8("http://a.test/")}, u8("IFrame"), QString())),
              plainRow(QString(), QString()) + plainRow(u8(".test/"), u8("http://a.test/")));
}

TEST(ResourceReport, RowsFollowTheListOrder)
{
    const QStringList list = {u8("http://a.test/z.js"), u8("http://a.test/a.css"),
                              u8("http://a.test/m.VBS"), u8("http://a.test/z.js")};
    // Rows follow the list. The CSS line is skipped, the repeated z.js is listed twice, and ".VBS"
    // shows as ".vbs".
    EXPECT_EQ(rowsOf(ReportResources(list, u8("JS"), QString())),
              plainRow(u8(".js"), list[0]) + plainRow(u8(".vbs"), list[2]) +
                  plainRow(u8(".js"), list[3]));
}

// One user-list case: the typed words and how many rows the four fixed lines should give.
struct UserListCase
{
    const char *name;
    const char *words;
    int rows; // rows for the fixed list below
};

class UserList : public testing::TestWithParam<UserListCase>
{
};

TEST_P(UserList, EntriesAreTakenExactlyAsTyped)
{
    // The last line ends in a dot, so its extension is "." and it matches only an empty entry.
    const QStringList list = {u8("http://a.test/a.mp3"), u8("http://a.test/b.ogg"),
                              u8("http://a.test/c.txt"), u8("http://a.test/dot.")};
    const QString rows = rowsOf(ReportResources(list, u8(GetParam().words), QString()));
    // kNothing holds a "<tr>" of its own, so a found-nothing report is counted as zero rows, not
    // one.
    EXPECT_EQ(rows == kNothing ? 0 : rows.count(u8("<tr>")), GetParam().rows) << rows.toStdString();
}

// Entries split at an ASCII or a full-width comma. They are neither trimmed (" ogg" matches
// nothing) nor case-folded ("MP3" misses ".mp3"). Each entry matches on its own, so a repeated
// entry lists its line once per entry.
INSTANTIATE_TEST_SUITE_P(
    Words, UserList,
    testing::Values(UserListCase{"One", "mp3", 1}, UserListCase{"AsciiComma", "mp3,ogg", 2},
                    UserListCase{"FullWidthComma", "mp3，ogg", 2},
                    UserListCase{"BothCommas", "mp3，ogg,txt", 3},
                    UserListCase{"BlankBeforeEntry", "mp3, ogg", 1},
                    UserListCase{"UpperCaseEntry", "MP3", 0},
                    UserListCase{"TwiceGivesTwice", "ogg,ogg", 2},
                    // An empty entry matches only a name ending in ".".
                    UserListCase{"TrailingComma", "txt,", 2},
                    UserListCase{"LoneFullWidthComma", "，", 2}, UserListCase{"NoMatch", "wav", 0},
                    // Typing a kind word gives that kind's report.
                    UserListCase{"KindWordTyped", "IFrame", 3}),
    [](const testing::TestParamInfo<UserListCase> &row) { return std::string(row.param.name); });

// One video case: the line, the site label expected in the extension cell, and the address the row
// should show.
struct VideoCase
{
    const char *name;
    const char *line;
    const char *site;              // nullptr: not listed
    const char *address = nullptr; // listed address when it differs from the line
};

class VideoRule : public testing::TestWithParam<VideoCase>
{
};

TEST_P(VideoRule, NamesTheSiteOfAMediaAddress)
{
    const VideoCase &c = GetParam();
    const QString line = u8(c.line);
    // The MiniVideo kind word selects the site rules; the base plays no part in the rows.
    const QString rows = rowsOf(ReportResources({line}, u8("MiniVideo"), QString()));
    if (!c.site) {
        EXPECT_EQ(rows, kNothing) << c.line;
        return;
    }
    // A null address means the row shows the line unchanged.
    const QString address = c.address ? u8(c.address) : line;
    EXPECT_EQ(rows, plainRow(u8(c.site), address)) << c.line;
}

// The cases show: a host prefix must be followed by "/" and compared with its letter case; some
// rules need a set of query keys and fail when another key is present; one rule rewrites "start"
// and "end" to "1" in any case; the first matching rule decides the label.
INSTANTIATE_TEST_SUITE_P(
    Lines, VideoRule,
    testing::Values(
        VideoCase{"Youku", "http://f.youku.com/player/getFlvPath/sid/00_00/st/flv/fileid/0300",
                  "优酷"},
        VideoCase{"YoukuNeedsSlash", "http://f.youku.com?x=1", nullptr},
        VideoCase{"YoukuOtherHost", "http://v.youku.com/v_show/id_1.html", nullptr},
        VideoCase{"YoukuCaseSensitive", "http://F.YOUKU.COM/player/x", nullptr},
        VideoCase{"Tudou", "http://vcdn.tudou.test/f/a.flv?id=3&key=99", "土豆"},
        VideoCase{"TudouNotWithTm", "http://v.test/a.flv?id=3&key=99&tm=5", nullptr},
        VideoCase{"TudouNeedsKey", "http://v.test/a.flv?id=3", nullptr},
        VideoCase{"Ku6", "http://v.test/m/a?lp=1&tm=2&key=3", "酷6"},
        VideoCase{"Ku6NotWithLocation", "http://v.test/m/a?lp=1&tm=2&key=3&location=x", nullptr},
        VideoCase{"Site56", "http://f1.r.test/flvdownload/a/b@56.com_x.flv", "56"},
        VideoCase{"Site56NeedsUnderscore", "http://f1.r.test/flvdownload/a/b@56.com/x.flv",
                  nullptr},
        VideoCase{"YouTube", "http://www.youtube.com/get_video?video_id=abc&t=1", "YouTube"},
        VideoCase{"YouTubeOtherPath", "http://www.youtube.com/watch?v=abc", nullptr},
        VideoCase{"SixRooms", "http://v.test/x?key1=a&key2=b&key3=c&key4=d&start=0&END=9", "六间房",
                  "http://v.test/x?key1=a&key2=b&key3=c&key4=d&1=0&1=9"},
        // Replaced in any letter case, also at the tail of a longer name.
        VideoCase{"SixRoomsTails",
                  "http://v.test/x?key1=a&key2=b&key3=c&key4=d&restart=1&Weekend=2", "六间房",
                  "http://v.test/x?key1=a&key2=b&key3=c&key4=d&re1=1&Week1=2"},
        VideoCase{"SixRoomsNeedsAllKeys", "http://v.test/x?key1=a&key2=b&key3=c", nullptr},
        // Rule 2 comes before rule 5: listed once, as 土豆.
        VideoCase{"TudouBeforeYouTube", "http://www.youtube.com/get_video?video_id=a.flv?x=1&key=2",
                  "土豆"},
        VideoCase{"PlainPage", "http://a.test/index.html", nullptr}),
    [](const testing::TestParamInfo<VideoCase> &row) { return std::string(row.param.name); });

TEST(ResourceReport, BaseAddressFallsBackToTheSourceAddress)
{
    // A real address is used as the base, whatever the source.
    EXPECT_EQ(resourceReportBase(u8("http://a.test/p"), u8("C:\\f.htm")), u8("http://a.test/p"));
    // Only the exact text "about:blank" falls back to the source address. "About:Blank" below is
    // kept as it stands, and a null source gives a null base.
    EXPECT_EQ(resourceReportBase(u8("about:blank"), u8("C:\\f.htm")), u8("C:\\f.htm"));
    EXPECT_EQ(resourceReportBase(u8("about:blank"), QString()), QString());
    EXPECT_EQ(resourceReportBase(u8("About:Blank"), u8("x")), u8("About:Blank"));
}

TEST(ResourceReport, MemoLinesDropOnlyAFinalEmptyLine)
{
    // The memo text is split at "\n" and only a single empty last piece is dropped, so "a\n\n"
    // keeps one empty line and "\n" gives one empty line.
    EXPECT_EQ(memoLines(QString()), QStringList());
    EXPECT_EQ(memoLines(u8("a")), QStringList({u8("a")}));
    EXPECT_EQ(memoLines(u8("a\n")), QStringList({u8("a")}));
    EXPECT_EQ(memoLines(u8("a\n\n")), QStringList({u8("a"), QString()}));
    EXPECT_EQ(memoLines(u8("\nb")), QStringList({QString(), u8("b")}));
    EXPECT_EQ(memoLines(u8("\n")), QStringList({QString()}));
}
