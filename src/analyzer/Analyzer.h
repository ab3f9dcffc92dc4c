// The page analyzer: builds the analysis reports of a page's document, read through the
// document model of platform/docmodel only; it drives no browser.
//
// The categories are plain functions over the model (Categories.h); analyzeSnapshot builds one
// report from one snapshot (ReportBuilder.h). The window side (app/PageAnalyzer.h) takes the
// snapshot of the live page and shows the report in the analyzer browser.
#pragma once

#include "analyzer/ReportBuilder.h"
