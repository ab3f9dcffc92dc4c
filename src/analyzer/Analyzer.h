// The page analyzer: builds the analysis reports of the browser page's document, read through
// the document model of platform/, and loads them into the analyzer browser.
#pragma once
