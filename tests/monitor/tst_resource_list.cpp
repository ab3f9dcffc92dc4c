// The resource list's index against the linear case-insensitive search it replaces, over
// requests and user edits of the list's text.
#include "monitor/ResourceList.h"
#include "monitor/ResourceReport.h"

#include "PrintQString.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <functional>

using namespace quorvel;

namespace {

// Text documents need the application object for their fonts.
class GuiEnvironment : public testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "tst_resource_list";
        static char *argv[] = {name, nullptr};
        m_app = new QGuiApplication(argc, argv);
    }
    void TearDown() override { delete m_app; }

private:
    QGuiApplication *m_app = nullptr;
};
[[maybe_unused]] testing::Environment *const gEnvironment =
    testing::AddGlobalTestEnvironment(new GuiEnvironment);

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

QStringList blocks(const QTextDocument &doc)
{
    QStringList lines;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        lines.append(b.text());
    return lines;
}

// The search the index replaces: every line, whole, without regard to letter case.
bool linearContains(const QTextDocument &doc, const QString &url)
{
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        if (QString::compare(b.text(), url, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void removeLine(QTextDocument &doc, int number)
{
    QTextCursor c(doc.findBlockByNumber(number));
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    if (c.block().next().isValid())
        c.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

} // namespace

TEST(ResourceList, OneLinePerAddressSpelledAsFirstRequested)
{
    QTextDocument doc;
    ResourceList list(&doc);
    EXPECT_TRUE(list.note(u8("http://a.test/Pic.png")));
    EXPECT_FALSE(list.note(u8("http://a.test/Pic.png")));
    EXPECT_FALSE(list.note(u8("HTTP://A.TEST/pic.PNG")));
    EXPECT_TRUE(list.note(u8("http://a.test/pic.png?x")));
    EXPECT_EQ(doc.toPlainText(), u8("http://a.test/Pic.png\nhttp://a.test/pic.png?x"));
}

TEST(ResourceList, ALineDeletedByHandComesBack)
{
    QTextDocument doc;
    ResourceList list(&doc);
    list.note(u8("http://a.test/1"));
    list.note(u8("http://a.test/2"));
    list.note(u8("http://a.test/3"));
    removeLine(doc, 1);
    EXPECT_EQ(doc.toPlainText(), u8("http://a.test/1\nhttp://a.test/3"));
    EXPECT_TRUE(list.note(u8("http://a.test/2")));
    EXPECT_EQ(doc.toPlainText(), u8("http://a.test/1\nhttp://a.test/3\nhttp://a.test/2"));

    // A line the user edits counts as what it reads now.
    QTextCursor c(doc.findBlockByNumber(0));
    c.movePosition(QTextCursor::EndOfBlock);
    c.insertText(u8("0"));
    EXPECT_TRUE(list.note(u8("http://a.test/1")));
    EXPECT_FALSE(list.note(u8("http://A.test/10")));

    // A line typed twice by hand and deleted once is still there.
    doc.setPlainText(u8("http://a.test/x\nhttp://A.TEST/X"));
    removeLine(doc, 0);
    EXPECT_FALSE(list.note(u8("http://a.test/x")));
    doc.clear();
    EXPECT_TRUE(list.note(u8("http://a.test/x")));
    EXPECT_EQ(doc.toPlainText(), u8("http://a.test/x"));
}

TEST(ResourceList, AnEmptyLastLineTakesTheAddress)
{
    QTextDocument doc;
    doc.setPlainText(u8("http://a.test/1\n"));
    ResourceList list(&doc);
    EXPECT_TRUE(list.note(u8("http://a.test/2")));
    EXPECT_EQ(doc.toPlainText(), u8("http://a.test/1\nhttp://a.test/2"));
}

// The reports read the list from the record, not the memo's text: the record's lines must be
// the text's lines as the reports split them, whatever the memo went through.
TEST(ResourceList, ReportsReadTheSameLinesAsTheText)
{
    struct Step
    {
        const char *what;
        std::function<void(QTextDocument &, ResourceList &)> apply;
    };
    const Step steps[] = {
        {"empty", [](QTextDocument &, ResourceList &) {}},
        {"two requests",
         [](QTextDocument &, ResourceList &l) {
             l.note(u8("http://a.test/1"));
             l.note(u8("http://a.test/2"));
         }},
        {"a line break typed at the end",
         [](QTextDocument &d, ResourceList &) {
             QTextCursor c(&d);
             c.movePosition(QTextCursor::End);
             c.insertText(u8("\n"));
         }},
        {"a request after it",
         [](QTextDocument &, ResourceList &l) { l.note(u8("http://b.test/")); }},
        {"a middle line deleted", [](QTextDocument &d, ResourceList &) { removeLine(d, 1); }},
        {"text pasted with empty lines inside",
         [](QTextDocument &d, ResourceList &) {
             QTextCursor c(d.findBlockByNumber(0));
             c.insertText(u8("x\n\n\ny\n"));
         }},
        {"two line breaks at the end",
         [](QTextDocument &d, ResourceList &) {
             QTextCursor c(&d);
             c.movePosition(QTextCursor::End);
             c.insertText(u8("\n\n"));
         }},
        {"all replaced", [](QTextDocument &d, ResourceList &) { d.setPlainText(u8("a\nb\n")); }},
        {"cleared", [](QTextDocument &d, ResourceList &) { d.clear(); }},
    };
    QTextDocument doc;
    ResourceList list(&doc);
    for (const Step &step : steps) {
        step.apply(doc, list);
        EXPECT_EQ(list.lines(), memoLines(doc.toPlainText())) << step.what;
    }
}

TEST(ResourceList, NothingAfterTheDocumentIsGone)
{
    auto *doc = new QTextDocument;
    ResourceList list(doc);
    list.note(u8("http://a.test/1"));
    delete doc;
    EXPECT_FALSE(list.note(u8("http://a.test/2")));
}

// Two lines share a key exactly when a case-insensitive comparison finds them equal: the key's
// folding keeps every character's length and is the comparison's own folding.
TEST(ResourceIndex, KeyAgreesWithCaseInsensitiveComparison)
{
    int mismatches = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF && mismatches < 5; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const QString s = QString::fromUcs4(&cp, 1);
        const QString key = ResourceIndex::key(s);
        bool ok = key.size() == s.size() && QString::compare(s, key, Qt::CaseInsensitive) == 0;
        for (const QString &other : {s.toUpper(), s.toLower()}) {
            const bool equal = QString::compare(s, other, Qt::CaseInsensitive) == 0;
            ok = ok && equal == (ResourceIndex::key(other) == key);
        }
        if (!ok) {
            ++mismatches;
            ADD_FAILURE() << "code point " << std::hex << quint32(cp);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Random requests and random edits of the text; after each step the copy matches the
// document and the index answers as the linear search does.
TEST(ResourceList, AgreesWithTheLinearSearchThroughEdits)
{
    const QStringList pool = {
        u8("http://a.test/1.png"), u8("http://A.test/1.PNG"), u8("http://a.test/2.js"),
        u8("https://b.test/ß"),    u8("https://b.test/SS"),   u8("http://c.test/Σσς"),
        u8("http://c.test/ΣΣΣ"),   u8("http://a.test/2.j"),   u8("http://d.test/İi"),
        u8("http://d.test/𐐀"),     u8("http://d.test/𐐨"),     u8("http://a.test/")};
    QRandomGenerator rng(4711);
    QTextDocument doc;
    ResourceList list(&doc);
    auto randomText = [&] {
        QString text;
        const int parts = rng.bounded(4);
        for (int i = 0; i < parts; ++i) {
            text += pool.at(rng.bounded(pool.size())).left(rng.bounded(30));
            if (rng.bounded(2))
                text += u'\n';
        }
        return text;
    };
    int clearRereads = 0;
    for (int step = 0; step < 3000; ++step) {
        const int op = rng.bounded(100);
        const int size = doc.characterCount() - 1;
        if (op < 55) {
            const QString &url = pool.at(rng.bounded(pool.size()));
            const bool expected = !linearContains(doc, url);
            ASSERT_EQ(list.note(url), expected) << step;
        } else if (op < 65 && doc.blockCount() > 0) {
            removeLine(doc, rng.bounded(doc.blockCount()));
        } else if (op < 78) {
            QTextCursor c(&doc);
            c.setPosition(rng.bounded(size + 1));
            c.insertText(randomText());
        } else if (op < 90) {
            QTextCursor c(&doc);
            const int from = rng.bounded(size + 1);
            c.setPosition(from);
            c.setPosition(std::min(size, from + rng.bounded(40)), QTextCursor::KeepAnchor);
            c.removeSelectedText();
        } else if (op < 94) {
            doc.undo();
        } else if (op < 97) {
            doc.setPlainText(randomText());
        } else if (op < 98) {
            // The document reports a clear as a change of one empty block first, which is
            // followed by reading the (now empty) text again.
            const int before = list.rereads();
            doc.clear();
            clearRereads += list.rereads() - before;
        } else {
            QTextCursor c(&doc);
            c.beginEditBlock();
            c.movePosition(QTextCursor::End);
            c.insertText(randomText());
            c.movePosition(QTextCursor::Start);
            c.insertText(randomText());
            c.endEditBlock();
        }
        ASSERT_EQ(list.index().lines(), blocks(doc)) << "step " << step << " op " << op;
        for (const QString &url : pool)
            ASSERT_EQ(list.contains(url), linearContains(doc, url)) << step;
    }
    // Every change was followed through its report, never by reading the whole text again.
    EXPECT_EQ(list.rereads() - clearRereads, 0);
}
