// The document snapshot's JSON text, as a page's script could shape it: the parser and the
// model's reads. Whatever the text, the parse either throws DocReadError or gives a tree whose
// nodes point inside it, and a read either answers or throws DocReadError. (No comparison with
// QJsonDocument: it accepts some texts that are no JSON, regressions/document_snapshot/
// seed-lenient.json among them, and this parser is lenient about numbers, so neither one's
// accepted texts contain the other's.)
#include "platform/docmodel/DocumentModel.h"
#include "platform/docmodel/SnapshotParser.h"

#include <cstdint>

using namespace quorvel;

namespace {

// Every node's children lie before it and inside the tree; every text is a view of the source.
void checkTree(const SnapshotTree &tree)
{
    const auto size = int(tree.nodes.size());
    if (tree.root != size - 1)
        __builtin_trap();
    const QChar *begin = tree.source.constData();
    const QChar *end = begin + tree.source.size();
    auto inSource = [&](QStringView text) {
        return text.isEmpty() || (text.data() >= begin && text.data() + text.size() <= end);
    };
    for (int i = 0; i < size; ++i) {
        const SnapshotNode &node = tree.nodes[std::size_t(i)];
        if (node.count < 0 || node.first < 0 || (node.count > 0 && node.first + node.count > i))
            __builtin_trap();
        if (!inSource(node.key) || !inSource(node.text))
            __builtin_trap();
    }
}

// The model's reads over whatever the text holds; each either answers or throws.
void readModel(const DocumentSnapshot &snapshot)
{
    const HtmlDocument document = snapshot.document();
    auto attempt = [](auto read) {
        try {
            read();
        } catch (const DocReadError &e) {
            if (e.reason().isEmpty())
                __builtin_trap(); // a failed read always says why
        }
    };
    attempt([&] { (void)document.title(); });
    attempt([&] { (void)document.cookie(); });
    attempt([&] {
        const ElementCollection links = document.links();
        for (int i = 0, n = std::min(links.length(), 64); i < n; ++i) {
            attempt([&] { (void)links.item(i).get(u"href"); });
            attempt([&] { (void)links.item(i).parentElement().outerHTML(); });
            attempt([&] { (void)links.item(i).asForm().item(0).tagName(); });
        }
    });
    attempt([&] {
        const FramesCollection frames = document.frames();
        for (int i = 0, n = std::min(frames.length(), 16); i < n; ++i)
            attempt([&] { (void)frames.browser(i).Document().URL(); });
    });
    attempt([&] { (void)document.selection().createRange().asTextRange().htmlText(); });
    attempt([&] { (void)document.styleSheets().item(0).cssText(); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString text = QString::fromUtf8(bytes);
    try {
        checkTree(*parseSnapshotText(text));
    } catch (const DocReadError &e) {
        if (e.reason().isEmpty())
            __builtin_trap(); // a refusal always says why
    }
    try {
        readModel(DocumentSnapshot::fromJsonText(text));
    } catch (const DocReadError &) {
    }
    return 0;
}
