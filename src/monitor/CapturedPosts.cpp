#include "monitor/CapturedPosts.h"

#include <utility>

namespace quorvel {

std::size_t CapturedPosts::add(CapturedPost post)
{
    m_posts.push_back(std::move(post));
    return m_posts.size();
}

} // namespace quorvel
