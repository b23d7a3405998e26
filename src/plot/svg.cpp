// Drawing helpers shared by the plots.
#include "plot/svg.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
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

// Advance widths of printable ASCII (32..126) in thousandths of an em, as in
// the common Helvetica metrics.
constexpr std::array<short, 95> kAdvance = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // ' '../
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556,                                // 0..9
    278, 278, 584, 584, 584, 556, 1015,                                              // :..@
    667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833,                 // A..M
    722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611,                 // N..Z
    278, 278, 278, 469, 556, 333,                                                    // [..`
    556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833,                 // a..m
    556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500,                 // n..z
    334, 260, 334, 584};                                                             // {..~

// The fonts a viewer may substitute are up to a tenth wider than these
// metrics; room is made for the wider ones.
constexpr double kSubstituteFactor = 1.1;

// The advance of the code point starting at text[i]; sets `length` to its bytes.
double advanceAt(std::string_view text, std::size_t i, std::size_t& length) {
  const auto lead = static_cast<unsigned char>(text[i]);
  length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  length = std::min(length, text.size() - i);
  if (lead >= 32 && lead < 127) return kAdvance[lead - 32];
  if (lead < 0x80) return 0;
  // Two-byte sequences hold Latin, Greek and Cyrillic letters; longer ones
  // are mostly ideographs, as wide as the em.
  return length == 2 ? 600 : 1000;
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

}  // namespace

Svg::Svg(double width, double height, double fontSize) : width_(width), height_(height), fontSize_(fontSize) {}

void Svg::line(double x1, double y1, double x2, double y2, std::string_view style) {
  body_ += fmt::format("<line x1=\"{}\" y1=\"{}\" x2=\"{}\" y2=\"{}\" style=\"{}\"/>\n", number(x1), number(y1),
                       number(x2), number(y2), style);
}

void Svg::rect(double x, double y, double width, double height, std::string_view style) {
  body_ += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" style=\"{}\"/>\n", number(x), number(y),
                       number(width), number(height), style);
}

void Svg::polygon(const std::vector<double>& points, std::string_view style) {
  std::string list;
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
    if (!list.empty()) list += ' ';
    list += number(points[i]) + "," + number(points[i + 1]);
  }
  body_ += fmt::format("<polygon points=\"{}\" style=\"{}\"/>\n", list, style);
}

void Svg::text(double x, double y, std::string_view content, Anchor anchor, std::string_view style) {
  body_ += fmt::format("<text x=\"{}\" y=\"{}\"", number(x), number(y));
  if (anchor != Anchor::Start) body_ += " text-anchor=\"" + anchorName(anchor) + "\"";
  if (!style.empty()) body_ += fmt::format(" style=\"{}\"", style);
  body_ += ">" + escapeXml(content) + "</text>\n";
}

void Svg::beginGroup(std::string_view title) { body_ += "<g><title>" + escapeXml(title) + "</title>\n"; }

void Svg::endGroup() { body_ += "</g>\n"; }

std::string Svg::finish() const {
  return fmt::format(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{1}\" "
             "viewBox=\"0 0 {0} {1}\" font-family=\"Helvetica, Arial, 'Liberation Sans', 'DejaVu Sans', "
             "sans-serif\" font-size=\"{2}\">\n"
             "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{1}\" style=\"fill:#fff\"/>\n",
             number(width_), number(height_), number(fontSize_)) +
         body_ + "</svg>\n";
}

std::string escapeXml(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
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

double textWidth(std::string_view text, double fontSize) {
  double thousandths = 0;
  for (std::size_t i = 0, length = 1; i < text.size(); i += length) thousandths += advanceAt(text, i, length);
  return thousandths * fontSize / 1000 * kSubstituteFactor;
}

std::string fitText(std::string_view text, double width, double fontSize) {
  if (textWidth(text, fontSize) <= width) return std::string(text);
  const std::string ellipsis = "\u2026";
  double used = textWidth(ellipsis, fontSize);
  std::string fitted;
  for (std::size_t i = 0, length = 1; i < text.size(); i += length) {
    const double advance = advanceAt(text, i, length) * fontSize / 1000 * kSubstituteFactor;
    if (used + advance > width) break;
    used += advance;
    fitted.append(text.substr(i, length));
  }
  return fitted + ellipsis;
}

double LogAxis::position(double value) const {
  return x0 + (std::log(value) - std::log(lower)) / (std::log(upper) - std::log(lower)) * (x1 - x0);
}

std::vector<Tick> logTicks(double low, double high) {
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
  if (high / low < kNarrowest) {
    const double middle = std::sqrt(low * high);
    low = middle / std::sqrt(kNarrowest);
    high = middle * std::sqrt(kNarrowest);
  }
  const int first = static_cast<int>(std::floor(std::log10(low))) - 1;
  const int last = static_cast<int>(std::ceil(std::log10(high))) + 1;
  const double span = std::log(high / low);
  std::vector<double> values;
  for (const auto& series : kSeries) {
    std::vector<double> all;
    for (int e = first; e <= last; ++e) {
      for (const double m : series) all.push_back(tickValue(m, e));
    }
    // The ticks that enclose [low, high]: the last one at or below low to the
    // first one at or above high.
    std::size_t begin = 0;
    while (begin + 1 < all.size() && all[begin + 1] <= low * (1 + 1e-12)) ++begin;
    std::size_t end = all.size() - 1;
    while (end > 0 && all[end - 1] >= high * (1 - 1e-12)) --end;
    values.assign(all.begin() + static_cast<std::ptrdiff_t>(begin), all.begin() + static_cast<std::ptrdiff_t>(end) + 1);
    const double axisSpan = std::log(values.back() / values.front());
    if (values.size() >= 4 && (span <= 0 || axisSpan <= kLongestAxis * span || values.size() > 8)) break;
  }
  // More than eight ticks: every step-th decade, multiples of step so that 1
  // stays a tick. A finer series gives so many only within about one decade
  // (1 to 2, say), where the step comes out 0: those ticks stay as they are.
  const long eFirst = values.size() > 8 ? std::lround(std::log10(values.front())) : 0;
  const long eLast = values.size() > 8 ? std::lround(std::log10(values.back())) : 0;
  // At most six steps inside the range and one more from rounding outwards.
  const long step = (eLast - eFirst + 5) / 6;
  if (values.size() > 8 && step > 0) {
    const auto down = [step](long e) { return e >= 0 ? e / step * step : -((-e + step - 1) / step * step); };
    const auto up = [step](long e) { return e >= 0 ? (e + step - 1) / step * step : -(-e / step * step); };
    values.clear();
    for (long e = down(eFirst); e <= up(eLast); e += step) values.push_back(tickValue(1, static_cast<int>(e)));
  }
  std::vector<Tick> ticks;
  for (const double v : values) ticks.push_back({v, tickLabel(v)});
  return ticks;
}

void drawAxis(Svg& svg, const LogAxis& axis, double y, const std::vector<Tick>& ticks, std::string_view title) {
  svg.line(axis.x0, y, axis.x1, y);
  for (const Tick& tick : ticks) {
    const double x = axis.position(tick.value);
    svg.line(x, y, x, y + 5);
    svg.text(x, y + 18, tick.label, Anchor::Middle);
  }
  svg.text((axis.x0 + axis.x1) / 2, y + 36, title, Anchor::Middle);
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
