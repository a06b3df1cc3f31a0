/*
 * Turns a replay's decision trace into an HTML fragment: zoom and scroll controls, an empty SVG,
 * the trace as JSON and the script that draws it. DetailView flattens the decisions into parallel
 * arrays with one entry per frame, so an array position is a frame index throughout, and puts
 * thresholds, best moments and labels beside them. In the browser the script parses the JSON once,
 * keeps the first shown frame and the window's width as its view state, and rebuilds the drawing
 * on each zoom, scroll or drag. The JSON keys and element ids bind the two halves and must change
 * together.
 */
#include "ReportDetail.h"

#include <algorithm>
#include <cstdint>

#include "HtmlPage.h"
#include "OutputJson.h"
#include "rules/AssessorRules.h"

namespace replay {

namespace {

// The page's script; it reads the data from #detail-data and draws into
// #detail. Frames the engine did not score break the lines; mark labels are
// left out where they would overlap.
const char kDetailScript[] = R"JS(
(function () {
  var d = JSON.parse(document.getElementById('detail-data').textContent);
  var svg = document.getElementById('detail');
  var slider = document.getElementById('detail-start');
  var info = document.getElementById('detail-window');
  var W = 1200, L = 56, R = 1000, T = 20, B = 260, H = 330;
  var colours = ['#d62728', '#1f77b4', '#2ca02c', '#9467bd', '#ff7f0e', '#8c564b'];
  var span = Math.min(d.n, 150), start = 0;
  function esc(t) {
    return String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }
  function x(i) { return L + (R - L) * (span > 1 ? (i - start) / (span - 1) : 0.5); }
  function y(v) { return B - (B - T) * (v - d.low) / (d.high - d.low); }
  function f(v) { return v.toFixed(1); }
  function title(t) { return '<title>' + esc(t) + '</title>'; }
  function draw() {
    start = Math.max(0, Math.min(start, d.n - span));
    var end = Math.min(d.n - 1, start + span - 1);
    var s = '<rect x="' + L + '" y="' + T + '" width="' + (R - L) + '" height="' + (B - T) +
            '" fill="#fbfbfb" stroke="#bbb"/>';
    [['BMThreshold', d.bm, '#d62728'], ['CatoThreshold', d.cato, '#555'],
     ['gaussConfThresh (weighted)', d.gauss, '#8a6d00']].forEach(function (t) {
      if (t[1] === null) return;
      s += '<line class="threshold" x1="' + L + '" x2="' + R + '" y1="' + f(y(t[1])) + '" y2="' +
           f(y(t[1])) + '" stroke="' + t[2] + '" stroke-dasharray="6 4"/><text x="' + (R + 6) +
           '" y="' + f(y(t[1]) + 4) + '" fill="' + t[2] + '">' + esc(t[0] + ' ' + t[1]) + '</text>';
    });
    var step = Math.max(1, Math.pow(10, Math.floor(Math.log10(span / 5))));
    if (span / step > 12) step *= 5; else if (span / step > 6) step *= 2;
    for (var g = Math.ceil(start / step) * step; g <= end; g += step) {
      s += '<line x1="' + f(x(g)) + '" x2="' + f(x(g)) + '" y1="' + B + '" y2="' + (B + 4) +
           '" stroke="#888"/><text class="axis" x="' + f(x(g)) + '" y="' + (H - 4) +
           '" text-anchor="middle">' + g + '</text>';
    }
    for (var k = 5; k >= 0; --k) {
      var pts = '';
      for (var i = start; i <= end; ++i) {
        if (d.gap[i] || (d.conf[i] === null && d.ran[i])) {
          if (pts) s += line(k, pts);
          pts = '';
        }
        if (d.conf[i] === null) continue;
        pts += f(x(i)) + ',' + f(y(d.conf[i][k])) + ' ';
      }
      if (pts) s += line(k, pts);
    }
    var lastLabel = -1e9;
    for (var j = start; j <= end; ++j) {
      var why = d.reason[j] ? '; ' + d.reason[j] : '';
      if (d.conf[j] !== null) {
        var c = d.cand[j];
        s += '<circle class="detail-engine-frame' + (c ? ' candidate' : '') + '" cx="' +
             f(x(j)) + '" cy="' + f(y(d.conf[j][0])) + '" r="' + (c ? 3.6 : 2.4) + '" fill="' +
             (c ? '#d62728' : '#fff') + '" stroke="#d62728">' +
             title('frame ' + j + ' (ts ' + d.ts[j] + ')' + (c ? ', a candidate' : '') +
                   ': confidences ' + d.conf[j].join(' ') + why) + '</circle>';
      }
      if (d.ws[j] !== null) {
        s += '<path class="detail-weighted-score" d="M ' + f(x(j)) + ' ' + f(y(d.ws[j]) - 4.5) +
             ' l 4.5 4.5 l -4.5 4.5 l -4.5 -4.5 z" fill="#8a6d00">' +
             title('frame ' + j + ': weighted score ' + d.ws[j] + ' (weight ' + d.w[j] + ')' +
                   why) + '</path>';
      }
      if (d.brk[j]) {
        s += '<line class="detail-run-break" x1="' + f(x(j)) + '" x2="' + f(x(j)) + '" y1="' +
             (B + 14) + '" y2="' + (B + 26) + '" stroke="#c00" stroke-width="2">' +
             title('frame ' + j + ': the run broke off' + why) + '</line>';
      }
      if (d.start[j]) {
        s += '<path class="detail-run-start" d="M ' + f(x(j)) + ' ' + (B + 14) +
             ' l 6 6 l -6 6 z" fill="#2a7">' + title('frame ' + j + ': a run starts') + '</path>';
      }
    }
    d.moments.forEach(function (m) {
      if (m.frame < start || m.frame > end) return;
      var mx = x(m.frame);
      s += '<g class="detail-best-moment">' +
           title('best moment: frame ' + m.frame + ', score ' + m.score + ', published at frame ' +
                 m.at) +
           '<line x1="' + f(mx) + '" x2="' + f(mx) + '" y1="' + T + '" y2="' + B +
           '" stroke="#111" stroke-dasharray="2 2"/><path d="M ' + f(mx) + ' ' + (T + 12) +
           ' l 6 -10 l -12 0 z" fill="#111"/>';
      if (mx - lastLabel >= 90) {
        s += '<text class="marker-label" x="' + f(mx) + '" y="' + (T - 2) +
             '" text-anchor="middle">' + m.frame + ': ' + m.score.toFixed(3) + '</text>';
        lastLabel = mx;
      }
      s += '</g>';
    });
    var kinds = {hit: '#2a7', miss: '#c00', 'false-pick': '#f80'};
    d.labels.forEach(function (l) {
      if (l.frame < start || l.frame > end) return;
      s += '<rect class="detail-label ' + l.kind + '" x="' + f(x(l.frame) - 3) + '" y="' +
           (B + 32) + '" width="6" height="12" fill="' + kinds[l.kind] + '">' + title(l.text) +
           '</rect>';
    });
    s += '<text class="axis" x="' + (L - 6) + '" y="' + (B + 24) +
         '" text-anchor="end">runs</text>';
    if (d.labels.length) {
      s += '<text class="axis" x="' + (L - 6) + '" y="' + (B + 42) +
           '" text-anchor="end">labels</text>';
    }
    svg.innerHTML = s;
    slider.max = String(Math.max(0, d.n - span));
    slider.value = String(start);
    info.textContent = 'frames ' + start + ' to ' + end + ' of ' + d.n;
    var box = document.getElementById('overview-window');
    if (box) {
      var o = function (i) { return 56 + 944 * (d.n > 1 ? i / (d.n - 1) : 0.5); };
      box.setAttribute('x', f(o(start)));
      box.setAttribute('width', f(Math.max(2, o(end) - o(start))));
    }
    svg.dataset.drawn = String(start) + '-' + String(end);
    // Milliseconds from the page's start to this drawing, for load-time checks.
    svg.dataset.drawnAt = performance.now().toFixed(0);
  }
  function line(k, pts) {
    return '<polyline class="detail-category" fill="none" stroke="' + colours[k] +
           '" stroke-width="' + (k === 0 ? 2.4 : 1.2) + '" points="' + pts + '"/>';
  }
  function zoom(factor, centre) {
    var c = centre === undefined ? start + span / 2 : centre;
    span = Math.max(10, Math.min(d.n, Math.round(span * factor)));
    start = Math.round(c - span / 2);
    draw();
  }
  document.getElementById('detail-in').onclick = function () { zoom(0.5); };
  document.getElementById('detail-out').onclick = function () { zoom(2); };
  document.getElementById('detail-all').onclick = function () { span = d.n; start = 0; draw(); };
  slider.oninput = function () { start = Number(slider.value); draw(); };
  function frameAt(evt, element, left, right, first, count) {
    var r = element.getBoundingClientRect();
    var ux = (evt.clientX - r.left) * W / r.width;
    return first + (ux - left) / (right - left) * (count - 1);
  }
  svg.addEventListener('wheel', function (evt) {
    evt.preventDefault();
    zoom(evt.deltaY > 0 ? 1.25 : 0.8, frameAt(evt, svg, L, R, start, span));
  }, {passive: false});
  var dragFrom = null;
  svg.addEventListener('mousedown', function (evt) { dragFrom = [evt.clientX, start]; });
  window.addEventListener('mouseup', function () { dragFrom = null; });
  svg.addEventListener('mousemove', function (evt) {
    if (dragFrom === null) return;
    var r = svg.getBoundingClientRect();
    var frames = (dragFrom[0] - evt.clientX) * W / r.width / (R - L) * span;
    start = Math.round(dragFrom[1] + frames);
    draw();
  });
  var overview = document.getElementById('timeline');
  if (overview) {
    overview.addEventListener('click', function (evt) {
      start = Math.round(frameAt(evt, overview, 56, 1000, 0, d.n) - span / 2);
      draw();
    });
  }
  draw();
})();
)JS";

}  // namespace

// One pass over the decisions fills the arrays and finds the value range; the markers are added
// afterwards, because they refer to frames by index. The order of the HTML pieces at the end
// matters too, since the script runs as soon as the browser reaches it.
std::string DetailView(const ReportData& data) {
  const std::vector<FrameDecision>& decisions = data.decisions;
  // Best moments and labels are frame indices, while the script looks values up by position in the
  // decision arrays. The two agree only when there is one decision per record, so a trace of
  // another length gives no view rather than markers on the wrong frames.
  if (decisions.empty() || decisions.size() != data.records.size()) return std::string();
  const devicecheck::DeviceFiles& config = data.config;
  // The distance in time stamps at which a scored frame is expected. Without a usable setting it
  // is 1, so a line then breaks after a single unscored time stamp.
  const int64_t stride =
      config.detectionRead && config.detection.windowStride > 0 ? config.detection.windowStride : 1;

  OutputJson json = OutputJson::object();
  // Every pass of the loop below pushes exactly one entry to each of these arrays, with null or 0
  // where a frame has nothing to show. Skipping a push would shift all later frames of that array
  // against the others.
  OutputJson ts = OutputJson::array(), conf = OutputJson::array(), ran = OutputJson::array(),
             gap = OutputJson::array(), cand = OutputJson::array(), ws = OutputJson::array(),
             weight = OutputJson::array(), reason = OutputJson::array(), brk = OutputJson::array(),
             start = OutputJson::array();
  // The value axis covers at least 0 to 1. Negative confidences can lower it, and candidates'
  // weighted scores or the gauss threshold can raise it.
  float low = 0.0f;
  float high = 1.0f;
  // Time stamp of the latest scored frame, -1 before the first, so that frames ahead of any score
  // are not marked as gaps. With a stride of 3 and a score at 6, a frame at 9 is no gap (9 - 6 =
  // 3), but a frame at 10 is one (4 > 3) if 9 went unscored.
  int64_t lastScoredTs = -1;
  // The run's first frame as the previous decision gave it, used to notice when a new run begins.
  int64_t runFirst = -1;
  for (const FrameDecision& d : decisions) {
    const int64_t frameTs = static_cast<int64_t>(d.result.timeStamp);
    ts.push_back(d.result.timeStamp);
    ran.push_back(d.engineRan ? 1 : 0);
    // A stride frame passed unscored since the last scored one.
    gap.push_back(lastScoredTs >= 0 && frameTs - lastScoredTs > stride ? 1 : 0);
    // The gap entry above was computed before lastScoredTs moves here, so the first scored frame
    // after a gap carries the mark itself and the script starts a new line at it instead of
    // joining it to the old one.
    if (d.haveConf) {
      OutputJson six = OutputJson::array();
      for (const float c : d.conf) {
        six.push_back(c);
        low = std::min(low, c);
      }
      conf.push_back(six);
      lastScoredTs = frameTs;
    } else {
      // The script tells an engine frame without scores from a frame the engine skipped by reading
      // this null together with "ran": the first breaks the lines, the second is passed over.
      conf.push_back(nullptr);
    }
    cand.push_back(d.candidate ? 1 : 0);
    // Null rather than 0 for frames that are not candidates: the script draws a diamond for every
    // value other than null, so a candidate whose score is 0 still shows.
    ws.push_back(d.candidate ? OutputJson(d.weightedScore) : OutputJson(nullptr));
    weight.push_back(d.candidate ? OutputJson(d.weight) : OutputJson(nullptr));
    if (d.candidate) high = std::max(high, d.weightedScore);
    reason.push_back(d.reason.empty() ? OutputJson(nullptr) : OutputJson(d.reason));
    brk.push_back(d.runBreak ? 1 : 0);
    // A run start is marked only on the frame that opens the run: it is a candidate, its run
    // differs from the previous decision's, and the run's first frame is this very frame. Later
    // candidates of the same run fail the second test.
    const bool starts = d.candidate && d.runFirstFrame != runFirst &&
                        d.runFirstFrame == int64_t{rules::FrameNumber(d.result.timeStamp)};
    start.push_back(starts ? 1 : 0);
    // Updated on every frame, candidate or not, so the comparison above is with the directly
    // preceding decision.
    runFirst = d.runFirstFrame;
  }
  json["n"] = decisions.size();
  json["ts"] = ts;
  json["conf"] = conf;
  json["ran"] = ran;
  json["gap"] = gap;
  json["cand"] = cand;
  json["ws"] = ws;
  json["w"] = weight;
  json["reason"] = reason;
  json["brk"] = brk;
  json["start"] = start;
  // A threshold whose configuration file was not read is sent as null, and the script then leaves
  // its line out instead of drawing one at a made-up height.
  json["bm"] = config.engineRead ? OutputJson(config.engine.bmThreshold) : OutputJson(nullptr);
  json["cato"] = config.engineRead ? OutputJson(config.engine.catoThreshold) : OutputJson(nullptr);
  json["gauss"] =
      config.detectionRead ? OutputJson(config.detection.gaussConfThresh) : OutputJson(nullptr);
  // Stretches the axis so that the gauss line stays inside the plot even when it lies above every
  // score.
  if (config.detectionRead) high = std::max(high, config.detection.gaussConfThresh);
  // Moves a negative minimum down to a tenth below it. The cast truncates towards zero, hence the
  // extra 1: -0.23 becomes -3.3, then -3, then -0.3. Without it the result would be -0.2 and the
  // lowest point would fall outside the plot.
  json["low"] =
      low < 0.0f ? static_cast<float>(static_cast<int>(low * 10.0f - 1.0f)) / 10.0f : 0.0f;
  // Five per cent of headroom keeps the highest point off the top edge. It also keeps high above
  // low, by whose difference the script divides.
  json["high"] = high * 1.05f;

  OutputJson moments = OutputJson::array();
  const std::vector<int64_t> picks = PickedFrames(data);
  // Picks and best moments are paired by position, both in publication order; the loop stops at
  // the shorter list. A negative index may be sent here, as the script drops moments outside the
  // shown window.
  for (size_t i = 0; i < picks.size() && i < data.summary.bestMoments.size(); ++i) {
    const BestMoment& m = data.summary.bestMoments[i];
    moments.push_back({{"frame", picks[i]}, {"score", m.bmScore}, {"at", m.publishedAtFrame}});
  }
  json["moments"] = moments;
  OutputJson labels = OutputJson::array();
  if (data.haveLabels) {
    // Scores the same picks that were sent as moments, so a label's colour and the moment markers
    // refer to the same frames.
    const PickScore score = ScorePicks(data.labels, data.labelTolerance, picks);
    for (size_t l = 0; l < data.labels.size(); ++l) {
      const bool hit = score.labelHit[l];
      // The kind serves both as a CSS class and as the key into the script's colour table, so a
      // new kind needs an entry there.
      labels.push_back({{"frame", data.labels[l]},
                        {"kind", hit ? "hit" : "miss"},
                        {"text", "label frame " + std::to_string(data.labels[l]) +
                                     (hit ? ": hit" : ": missed")}});
    }
    for (size_t p = 0; p < picks.size(); ++p) {
      // Only picks that matched no label (-1) count as false, and a pick with a negative index has
      // no place on the timeline.
      if (score.pickLabel[p] != -1 || picks[p] < 0) continue;
      labels.push_back({{"frame", picks[p]},
                        {"kind", "false-pick"},
                        {"text", "false pick: frame " + std::to_string(picks[p])}});
    }
  }
  json["labels"] = labels;

  // "</" cannot end the script element early once escaped.
  std::string text = json.dump();
  // In JSON "</" can occur only inside a string, where "<\/" parses back to the same text, so the
  // data reaches the script unchanged.
  for (size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 2)) {
    text.replace(at, 2, "<\\/");
  }
  // The viewBox has to equal the script's W and H (1200 and 330), because the script places
  // everything and converts mouse positions in those units. The slider's range of 0 is a
  // placeholder until the first drawing sets it.
  std::string html =
      "<div id=\"detail-controls\"><button type=\"button\" id=\"detail-in\">zoom in</button> "
      "<button type=\"button\" id=\"detail-out\">zoom out</button> <button type=\"button\" "
      "id=\"detail-all\">whole clip</button> <input type=\"range\" id=\"detail-start\" min=\"0\" "
      "max=\"0\" value=\"0\" aria-label=\"first frame shown\"> <span id=\"detail-window\"></span>"
      "</div>\n<svg id=\"detail\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1200 330\" "
      "role=\"img\" aria-label=\"detail of the timeline\"></svg>\n";
  // The data has to precede the script, which looks it up by id and parses it at once.
  html += "<script type=\"application/json\" id=\"detail-data\">" + text + "</script>\n";
  html += std::string("<script>") + kDetailScript + "</script>\n";
  return html;
}

}  // namespace replay
