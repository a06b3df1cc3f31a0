#pragma once
// What the workbench's HTML reports share: text escaped for HTML, numbers
// with a fixed number of decimals, and the page's look (fonts, headings,
// the verdict line, the fact tables), so every report reads alike.
#include <string>

namespace replay {

// &, <, > and " as entities: safe in text and in double-quoted attributes.
std::string HtmlEscape(const std::string& text);
// `value` with `decimals` digits after the point ("%.*f").
std::string FixedNumber(double value, int decimals = 1);
// The style sheet every report starts from.
const char* HtmlPageStyle();

}  // namespace replay
