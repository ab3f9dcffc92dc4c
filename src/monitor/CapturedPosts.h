// The POSTs the browser sent, in the order it sent them: the record the POST grid shows and
// "保存为 HAR..." writes. The grid's cells are only its view: an edit of a cell by hand
// changes neither the record nor a saved file. Emptied with the grid. UI thread.
#pragma once

#include <QString>

#include <cstddef>
#include <vector>

namespace quorvel {

// One capture: its address, its body text (each byte of the body one character of the same
// code, as the grid shows it) and when it was captured, in milliseconds since the epoch.
struct CapturedPost
{
    QString url;
    QString data;
    double atMs = 0;
};

class CapturedPosts
{
public:
    // Adds a capture; returns its number, 1 for the first since the last clear().
    std::size_t add(CapturedPost post);
    void clear() { m_posts.clear(); }

    const std::vector<CapturedPost> &posts() const { return m_posts; }
    std::size_t size() const { return m_posts.size(); }
    const CapturedPost &at(std::size_t index) const { return m_posts.at(index); }

private:
    std::vector<CapturedPost> m_posts;
};

} // namespace quorvel
