// The codes of a printed page's header and footer lines. A line is a pattern of text and
// codes: &w the document's title, &u its address, &p the page's number, &P the number of
// pages, &d the date, && one "&", and &b a break between alignment sections. Without &b the
// whole line is left-aligned; with one, what follows it is right-aligned; with two, the text
// between them is centred and the rest right-aligned (further breaks stay in the right part).
#pragma once

#include <QString>

namespace quorvel {

struct PrintPageFacts
{
    QString title;
    QString address;
    QString date; // as the page shows it, already formatted
    int page = 1;
    int pages = 1;
};

struct PrintLine
{
    QString left;
    QString centre;
    QString right;
    bool isEmpty() const { return left.isEmpty() && centre.isEmpty() && right.isEmpty(); }
};

// The line with every code replaced; an unknown code and a final lone "&" stay as written.
PrintLine expandPrintCodes(const QString &pattern, const PrintPageFacts &facts);

} // namespace quorvel
