// The status page of the analyzer browser: the program-wide report text between a fixed head
// and tail. The navigation events replace or extend the report text and then show this page.
#pragma once

#include <QString>

namespace quorvel {

// Status lines of the navigation events, each ending in an HTML line break.
inline constexpr char16_t kStatusLoading[] = u"正在加载页面...<br />";
inline constexpr char16_t kStatusFrameBlocked[] = u"拦截框架调用: ";
inline constexpr char16_t kStatusJumpBlocked[] = u"拦截跳转: ";
inline constexpr char16_t kStatusComplete[] =
    u"浏览器中的网页已经加载完毕,可以进行全面分析了.<br />";
inline constexpr char16_t kStatusLineEnd[] = u"<br />";

// The page shown in the analyzer browser for the current report text. Addresses in the report
// text stay as they are: nothing is escaped.
QString statusPage();

} // namespace quorvel
