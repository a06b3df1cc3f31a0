/*
 * Supplies HTML reports with escaped text, numbers printed to a fixed number of decimals, and a
 * shared style sheet that comes as bare CSS without a style element around it.
 */
#include "HtmlPage.h"

#include <cstdio>

namespace replay {

// One pass over the input, so the ampersands of the entities it inserts are not escaped again: a<b
// becomes a&lt;b. Escaping a text twice does show, since &lt; turns into &amp;lt;. Bytes of
// multi-byte UTF-8 characters fall to the default case and stay intact.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string FixedNumber(double value, int decimals) {
  char text[48];
  std::snprintf(text, sizeof(text), "%.*f", decimals, value);
  return text;
}

const char* HtmlPageStyle() {
  return "body{font-family:system-ui,-apple-system,'Segoe UI',sans-serif;margin:24px auto;"
         "max-width:1240px;color:#222;background:#fff}"
         "h1{font-size:22px;margin:0 0 6px}h2{font-size:18px;margin:26px 0 8px;"
         "border-bottom:1px solid #ddd;padding-bottom:4px}h3{font-size:15px;margin:16px 0 6px}"
         ".verdict{padding:8px 12px;border-radius:4px;font-weight:600}"
         ".verdict.ok{background:#e3f4e3;color:#145214}.verdict.failed{background:#fbe3e3;"
         "color:#7a1010}"
         "table.facts{border-collapse:collapse;font-size:13px}table.facts th{text-align:left;"
         "vertical-align:top;padding:3px 14px 3px 0;color:#555;font-weight:500;"
         "white-space:nowrap}"
         "table.facts td{padding:3px 0}"
         "code{font-size:12px}";
}

}  // namespace replay
