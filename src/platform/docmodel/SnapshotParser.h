// The document snapshot's JSON text parsed into one array of nodes whose texts are views of
// that text. Hand-written rather than QJsonDocument: a snapshot of a large page holds hundreds of
// thousands of values that are each read once or twice, and parsing and reading them through
// QJsonDocument takes 1.9 to 2.7 times the CPU time (bench/docmodel/bench_snapshot_parse, at
// 100,000 links and 100,000 form controls).
#pragma once

#include <QString>
#include <QStringView>

#include <memory>
#include <vector>

namespace quorvel {

// One value of the snapshot; an object's or array's children are side by side in the tree.
struct SnapshotNode
{
    enum Kind : quint8 { Null, False, True, Number, String, Array, Object };
    Kind kind = Null;
    int first = 0; // children, nodes[first .. first + count)
    int count = 0;
    QStringView key;  // the member name, for a member of an object
    QStringView text; // a string's contents or a number as written
};

struct SnapshotTree
{
    QString source;
    std::vector<SnapshotNode> nodes;
    int root = -1;
};

// Parses JSON text; throws DocReadError saying what is damaged and where. The root may be any
// value; the tree's texts are views of its own copy of the text.
std::shared_ptr<const SnapshotTree> parseSnapshotText(QString json);

} // namespace quorvel
