// The page analyzer: builds the analysis reports of the browser page's document, read through
// the document model of platform/docmodel, and loads them into the analyzer browser.
//
// The categories are plain functions over the model (Categories.h); AnalyzePage ties them to
// the browser controls: one snapshot of the page per analysis, the report built synchronously
// from it into the program-wide report text, the report page loaded into the target browser.
#pragma once

#include "analyzer/AnalyzePage.h"
