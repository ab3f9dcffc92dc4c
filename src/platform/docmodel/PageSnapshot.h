// The live source of the document model: one snapshot of the browser page's document, gathered
// by one script in an isolated world of the page, so the page's own scripts neither see nor
// change it.
#pragma once

#include "platform/docmodel/DocumentModel.h"

#include <QString>

namespace quorvel {

class BrowserControl;

// Gathers what the analyzer category `category` reads of the page's document (nothing but the
// document itself for a word that names no category), with the frames' browsers when
// withFrames. Every read the engine refuses becomes a failure marker in the snapshot. Throws
// DocReadError when the control has no document to read.
DocumentSnapshot takePageSnapshot(BrowserControl &browser, const QString &category,
                                  bool withFrames);

// The snapshot script with its arguments, as takePageSnapshot runs it (benchmarks time it).
QString pageSnapshotScript(const QString &category, bool withFrames, const QString &defaultCharset);

} // namespace quorvel
