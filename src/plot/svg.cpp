// Drawing helpers shared by the plots.
#include "plot/svg.h"

#include "plot/metrics.h"
#include "unicode/unicode.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <fmt/format.h>

namespace ploverix::plot::detail {

namespace {

// A coordinate with at most two decimals and no trailing zeros.
std::string number(double value) {
  std::string text = fmt::format("{:.2f}", value);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text;
}

// The advance of a code point in thousandths of an em.
double advance(char32_t c, bool bold) {
  // Characters XML cannot hold are written as spaces (see cleanText).
  if (c < 0x20 || c == 0x7F || c == 0xFFFE || c == 0xFFFF) c = ' ';
  const auto& table = bold ? metrics::kBold : metrics::kRegular;
  if (c <= 0xFFFF) {
    const auto it = std::lower_bound(table.begin(), table.end(), c,
                                     [](const metrics::Advance& a, char32_t value) { return a.code < value; });
    if (it != table.end() && it->code == c) return it->width;
  }
  if (unicode::zeroWidth(c)) return 0;
  // A viewer draws what the font lacks from a fallback font: an ideograph is
  // an em wide, anything else about as wide as a digit.
  return unicode::wide(c) ? 1000 : 556;
}

std::string anchorName(Anchor anchor) {
  switch (anchor) {
    case Anchor::Start:
      return "start";
    case Anchor::Middle:
      return "middle";
    case Anchor::End:
      return "end";
  }
  return "start";
}

// A tick value m x 10^e read from its decimal text, so that 0.3 is the double
// nearest to 0.3 and not 3 x 0.1.
double tickValue(double mantissa, int exponent) {
  return std::strtod(fmt::format("{}e{}", mantissa, exponent).c_str(), nullptr);
}

std::string tickLabel(double value) {
  // Up to six significant digits, without an exponent for the usual range.
  if (value >= 1e-4 && value < 1e6) {
    std::string text = fmt::format("{:.6f}", value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
  }
  return fmt::format("{:g}", value);
}

// The round values of one series around a range: every value of the series
// in order (`all`), or, where decades are thinned, every step-th power of ten.
struct TickSeries {
  std::vector<double> all;
  long decades = 0;  // > 0: the ticks are 10^(n * decades)

  // The round value one step beyond `value` (a tick of this series) below
  // (direction -1) or above (+1) it; NaN when the series holds none.
  double beyond(double value, int direction) const {
    if (decades > 0) {
      const long e = std::lround(std::log10(value)) + direction * decades;
      return tickValue(1, static_cast<int>(e));
    }
    const auto at = std::lower_bound(all.begin(), all.end(), value * (1 - 1e-12));
    if (at == all.end() || *at > value * (1 + 1e-12)) return std::numeric_limits<double>::quiet_NaN();
    if (direction < 0) return at == all.begin() ? std::numeric_limits<double>::quiet_NaN() : *(at - 1);
    return at + 1 == all.end() ? std::numeric_limits<double>::quiet_NaN() : *(at + 1);
  }
};

// The ticks of logTicks and the series they come from.
struct RoundTicks {
  std::vector<double> values;
  TickSeries series;
};

// More than eight ticks: every step-th decade, multiples of step so that 1
// stays a tick. A finer series gives so many only within about one decade
// (1 to 2, say), where the step comes out 0: those ticks stay as they are.
void thinDecades(RoundTicks& ticks) {
  std::vector<double>& values = ticks.values;
  if (values.size() <= 8) return;
  const long eFirst = std::lround(std::log10(values.front()));
  const long eLast = std::lround(std::log10(values.back()));
  // At most six steps inside the range and one more from rounding outwards.
  const long step = (eLast - eFirst + 5) / 6;
  if (step <= 0) return;
  const auto down = [step](long e) { return e >= 0 ? e / step * step : -((-e + step - 1) / step * step); };
  const auto up = [step](long e) { return e >= 0 ? (e + step - 1) / step * step : -(-e / step * step); };
  values.clear();
  for (long e = down(eFirst); e <= up(eLast); e += step) values.push_back(tickValue(1, static_cast<int>(e)));
  ticks.series.decades = step;
}

std::vector<Tick> labelled(const std::vector<double>& values) {
  std::vector<Tick> ticks;
  for (const double v : values) ticks.push_back({v, tickLabel(v)});
  return ticks;
}

}  // namespace

Svg::Svg(double width, double height, double fontSize) : width_(width), height_(height), fontSize_(fontSize) {}

namespace {

bool allFinite(const std::vector<double>& points) {
  return std::all_of(points.begin(), points.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

void Svg::line(double x1, double y1, double x2, double y2, std::string_view style) {
  Mark mark{Mark::Kind::Line, {x1, y1, x2, y2}, std::string(style), {}, Anchor::Start};
  if (allFinite(mark.points)) marks_.push_back(std::move(mark));
}

void Svg::rect(double x, double y, double width, double height, std::string_view style) {
  Mark mark{Mark::Kind::Rect, {x, y, width, height}, std::string(style), {}, Anchor::Start};
  if (allFinite(mark.points) && width >= 0 && height >= 0) marks_.push_back(std::move(mark));
}

void Svg::polygon(const std::vector<double>& points, std::string_view style) {
  if (points.size() >= 6 && allFinite(points)) marks_.push_back({Mark::Kind::Polygon, points, std::string(style), {}, Anchor::Start});
}

void Svg::text(double x, double y, std::string_view content, Anchor anchor, std::string_view style) {
  Mark mark{Mark::Kind::Text, {x, y}, std::string(style), std::string(content), anchor};
  if (allFinite(mark.points) && !content.empty()) marks_.push_back(std::move(mark));
}

void Svg::beginGroup(std::string_view title) { marks_.push_back({Mark::Kind::BeginGroup, {}, {}, std::string(title), Anchor::Start}); }

void Svg::endGroup() { marks_.push_back({Mark::Kind::EndGroup, {}, {}, {}, Anchor::Start}); }

namespace {

void writeMark(std::string& out, const Mark& m) {
  const std::vector<double>& p = m.points;
  switch (m.kind) {
    case Mark::Kind::Line:
      out += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" style=\"{}\"/>\n", number(p[0]), number(p[1]),
                         number(p[2]), number(p[3]), m.style);
      break;
    case Mark::Kind::Rect:
      out += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" style=\"{}\"/>\n", number(p[0]),
                         number(p[1]), number(p[2]), number(p[3]), m.style);
      break;
    case Mark::Kind::Polygon: {
      std::string list;
      for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
        if (!list.empty()) list += ' ';
        list += number(p[i]);
        list += ',';
        list += number(p[i + 1]);
      }
      out += fmt::format("<polygon points=\"{}\" style=\"{}\"/>\n", list, m.style);
      break;
    }
    case Mark::Kind::Text:
      out += fmt::format("<text x=\"{}\" y=\"{}\"", number(p[0]), number(p[1]));
      if (m.anchor != Anchor::Start) out += fmt::format(" text-anchor=\"{}\"", anchorName(m.anchor));
      if (!m.style.empty()) out += fmt::format(" style=\"{}\"", m.style);
      out += '>';
      out += escapeXml(m.text);
      out += "</text>\n";
      break;
    case Mark::Kind::BeginGroup:
      out += fmt::format("<g><title>{}</title>\n", escapeXml(m.text));
      break;
    case Mark::Kind::EndGroup:
      out += "</g>\n";
      break;
  }
}

}  // namespace

std::string Svg::finish() const {
  std::string out = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" font-family=\"'{3}', Arial, Helvetica, sans-serif\" font-size=\"{2}\">\n"
      "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{1}\" style=\"fill:#fff\"/>\n",
      number(width_), number(height_), number(fontSize_), kFontFamily);
  for (const Mark& mark : marks_) writeMark(out, mark);
  out += "</svg>\n";
  return out;
}

std::string cleanText(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = unicode::next(text, i);
    if (c < 0x20 || c == 0x7F || c == 0xFFFE || c == 0xFFFF) {
      clean += ' ';
    } else if (c == 0xFFFD && text.substr(start, i - start) != "\uFFFD") {
      clean += "\uFFFD";
    } else {
      clean.append(text.substr(start, i - start));
    }
  }
  return clean;
}

std::string escapeXml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : cleanText(text)) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

bool hasGlyph(char32_t c, bool bold) {
  const auto& table = bold ? metrics::kBold : metrics::kRegular;
  return c <= 0xFFFF && std::binary_search(table.begin(), table.end(), metrics::Advance{static_cast<std::uint16_t>(c), 0},
                                           [](const metrics::Advance& a, const metrics::Advance& b) { return a.code < b.code; });
}

double textWidth(std::string_view text, double fontSize, bool bold) {
  double thousandths = 0;
  for (std::size_t i = 0; i < text.size();) thousandths += advance(unicode::next(text, i), bold);
  return thousandths * fontSize / 1000;
}

std::string fitText(std::string_view text, double width, double fontSize, bool bold) {
  if (textWidth(text, fontSize, bold) <= width) return std::string(text);
  const std::string ellipsis = "\u2026";
  double used = textWidth(ellipsis, fontSize, bold);
  std::string fitted;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const double step = advance(unicode::next(text, i), bold) * fontSize / 1000;
    if (used + step > width) break;
    used += step;
    fitted.append(text.substr(start, i - start));
  }
  return fitted + ellipsis;
}

std::vector<std::string> wrapText(std::string_view text, double width, double fontSize, bool bold) {
  std::vector<std::string> lines(1);
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    const std::size_t end = std::min(text.find(' ', i), text.size());
    if (i == end) break;
    const std::string_view word = text.substr(i, end - i);
    i = end;
    std::string joined = lines.back().empty() ? std::string(word) : lines.back() + " " + std::string(word);
    if (textWidth(joined, fontSize, bold) <= width) {
      lines.back() = std::move(joined);
    } else if (lines.back().empty()) {
      lines.back() = fitText(word, width, fontSize, bold);
    } else {
      lines.push_back(fitText(word, width, fontSize, bold));
    }
  }
  return lines;
}

double LogAxis::position(double value) const {
  // Beyond the representable axis values a mark is placed just off the page
  // rather than at +-infinity.
  const double clamped = std::clamp(value, kSmallestAxisValue / 10, kLargestAxisValue * 10);
  const double x = x0 + (std::log(clamped) - std::log(lower)) / (std::log(upper) - std::log(lower)) * (x1 - x0);
  return std::isnan(value) ? x0 : x;
}

namespace {

RoundTicks roundTicks(double low, double high) {
  static const std::vector<std::vector<double>> kSeries = {
      {1},
      {1, 3},
      {1, 2, 5},
      {1, 1.5, 2, 3, 5, 7},
      {1, 2, 3, 4, 5, 6, 7, 8, 9},
      {1, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2, 2.5, 3, 3.5, 4, 4.5, 5, 6, 7, 8, 9}};
  // An axis may be at most this much longer (on the log scale) than the
  // range it must show; otherwise a finer series is tried.
  constexpr double kLongestAxis = 1.6;
  // A range too narrow for three round ticks is widened around its middle.
  constexpr double kNarrowest = 1.2;
  low = std::clamp(std::isnan(low) ? 1.0 : low, kSmallestAxisValue, kLargestAxisValue);
  high = std::clamp(std::isnan(high) ? 1.0 : high, low, kLargestAxisValue);
  if (high / low < kNarrowest) {
    const double middle = std::sqrt(low * high);
    low = middle / std::sqrt(kNarrowest);
    high = middle * std::sqrt(kNarrowest);
  }
  // Two decades of room on either side, so that a tick one step beyond the
  // ends is in `all` too.
  const int first = static_cast<int>(std::floor(std::log10(low))) - 2;
  const int last = static_cast<int>(std::ceil(std::log10(high))) + 2;
  const double span = std::log(high / low);
  RoundTicks ticks;
  for (const auto& series : kSeries) {
    std::vector<double>& all = ticks.series.all;
    all.clear();
    for (int e = first; e <= last; ++e) {
      for (const double m : series) all.push_back(tickValue(m, e));
    }
    // The ticks that enclose [low, high]: the last one at or below low to the
    // first one at or above high.
    std::size_t begin = 0;
    while (begin + 1 < all.size() && all[begin + 1] <= low * (1 + 1e-12)) ++begin;
    std::size_t end = all.size() - 1;
    while (end > 0 && all[end - 1] >= high * (1 - 1e-12)) --end;
    ticks.values.assign(all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    const double axisSpan = std::log(ticks.values.back() / ticks.values.front());
    if (ticks.values.size() >= 4 && (span <= 0 || axisSpan <= kLongestAxis * span || ticks.values.size() > 8)) break;
  }
  thinDecades(ticks);
  return ticks;
}

}  // namespace

std::vector<Tick> logTicks(double low, double high) { return labelled(roundTicks(low, high).values); }

std::vector<Tick> logTicks(double low, double high, const std::vector<double>& shown) {
  RoundTicks ticks = roundTicks(low, high);
  std::vector<double>& values = ticks.values;
  const double below = ticks.series.beyond(values.front(), -1);
  const double above = ticks.series.beyond(values.back(), 1);
  // A value between an end and one step beyond it brings that step in.
  const auto within = [&shown](double from, double to) {
    return std::any_of(shown.begin(), shown.end(), [&](double v) { return v > from && v <= to; });
  };
  if (below >= kSmallestAxisValue && within(below * (1 - 1e-12), values.front() * (1 - 1e-12)))
    values.insert(values.begin(), below);
  if (above <= kLargestAxisValue && within(values.back() * (1 + 1e-12), above * (1 + 1e-12))) values.push_back(above);
  return labelled(values);
}

std::vector<Tick> ticksAt(const std::vector<double>& values) {
  std::vector<double> kept;
  for (const double v : values) {
    if (std::isfinite(v) && v > 0) kept.push_back(std::clamp(v, kSmallestAxisValue, kLargestAxisValue));
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  std::vector<Tick> ticks;
  // The user's values with six significant digits at most.
  for (const double v : kept) ticks.push_back({v, fmt::format("{:.6g}", v)});
  return ticks;
}

void drawAxis(Svg& svg, const LogAxis& axis, double y, const std::vector<Tick>& ticks, std::string_view title) {
  svg.line(axis.x0, y, axis.x1, y);
  constexpr double kLabelGap = 4;
  double lastRight = -1e300;
  double lastX = -1e300;
  for (const Tick& tick : ticks) {
    const double x = axis.position(tick.value);
    // Ticks closer than a pixel (values the user gave nearly equal) are one.
    if (x < axis.x0 - 0.5 || x > axis.x1 + 0.5 || x < lastX + 1) continue;
    lastX = x;
    svg.line(x, y, x, y + 5);
    const double half = textWidth(tick.label, svg.fontSize()) / 2;
    if (x - half < lastRight + kLabelGap) continue;
    svg.text(x, y + 18, tick.label, Anchor::Middle);
    lastRight = x + half;
  }
  // The title centred under the axis, moved (or cut) to stay on the page.
  constexpr double kEdge = 4;
  const std::string fitted = fitText(title, svg.width() - 2 * kEdge, svg.fontSize());
  const double half = textWidth(fitted, svg.fontSize()) / 2;
  const double centre = std::clamp((axis.x0 + axis.x1) / 2, kEdge + half, std::max(kEdge + half, svg.width() - kEdge - half));
  svg.text(centre, y + 36, fitted, Anchor::Middle);
}

std::vector<double> clipPolygon(const std::vector<double>& points, double left, double right) {
  // Sutherland-Hodgman against each of the two vertical lines in turn.
  const auto clip = [](const std::vector<double>& in, double edge, bool keepAbove) {
    std::vector<double> out;
    const std::size_t n = in.size() / 2;
    const auto inside = [&](double x) { return keepAbove ? x >= edge : x <= edge; };
    for (std::size_t i = 0; i < n; ++i) {
      const double ax = in[2 * i], ay = in[2 * i + 1];
      const double bx = in[2 * ((i + 1) % n)], by = in[2 * ((i + 1) % n) + 1];
      if (inside(ax)) out.insert(out.end(), {ax, ay});
      if (inside(ax) != inside(bx)) out.insert(out.end(), {edge, ay + (by - ay) * (edge - ax) / (bx - ax)});
    }
    return out;
  };
  std::vector<double> result = clip(points, left, true);
  result = clip(result, right, false);
  if (result.size() < 6) result.clear();
  return result;
}

std::string formatRatio(double value) {
  if (std::isnan(value)) return "NA";
  if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
  if (value != 0 && (value < 0.01 || value >= 100)) {
    return fmt::format("{:.3g}", value);
  }
  return fmt::format("{:.2f}", value);
}

// A step of 1, 2 or 5 times a power of ten giving at most six intervals up to `high`.
double scanAxisStep(double high) {
  double step = 1;
  while (high / step > 6) {
    const double mantissa = step / std::pow(10, std::floor(std::log10(step) + 1e-9));
    step *= mantissa < 1.5 ? 2 : (mantissa < 3 ? 2.5 : 2);
  }
  return step;
}

// Thins marks to one per cell of `cell` pixels: true the first time a cell is met.
bool firstInCell(std::unordered_set<std::uint64_t>& seen, double x, double y, double cell) {
  const auto ix = static_cast<std::uint64_t>(std::max(0.0, std::floor(x / cell)));
  const auto iy = static_cast<std::uint64_t>(std::max(0.0, std::floor(y / cell)));
  return seen.insert(ix << 32 | iy).second;
}


}  // namespace ploverix::plot::detail

namespace ploverix::plot {

std::string Figure::svg() const { return drawing_->finish(); }

std::string Figure::encode(ImageFormat format, double dpi) const {
  return format == ImageFormat::Svg ? svg() : detail::encode(*drawing_, format, dpi);
}

}  // namespace ploverix::plot
