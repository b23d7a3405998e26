// PDF and PNG by cairo, from the same marks the SVG writes. cairo draws the
// text with the face the SVG names (Liberation Sans, by fontconfig) and embeds
// the subset of it a PDF uses.
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "platform/platform.h"
#include "plot/plot.h"
#include "plot/svg.h"
#include "unicode/unicode.h"

namespace ploverix::plot {

namespace {

using namespace detail;

// Shared-object names opened at run time through the platform layer rather than linked.
constexpr const char* kCairoLibrary = "libcairo.so.2";
constexpr const char* kFontconfigLibrary = "libfontconfig.so.1";

// cairo and fontconfig, loaded when the first PDF or PNG is drawn, so that
// a run without one (the console dialogue above all) maps neither them nor
// the libraries they bring.
#define PLOVERIX_CAIRO_FUNCTIONS(X) \
  X(cairo_destroy) \
  X(cairo_surface_destroy) \
  X(cairo_close_path) \
  X(cairo_create) \
  X(cairo_fill) \
  X(cairo_fill_preserve) \
  X(cairo_font_face_destroy) \
  X(cairo_ft_font_face_create_for_pattern) \
  X(cairo_image_surface_create) \
  X(cairo_line_to) \
  X(cairo_move_to) \
  X(cairo_new_path) \
  X(cairo_paint) \
  X(cairo_pdf_surface_create_for_stream) \
  X(cairo_rectangle) \
  X(cairo_scale) \
  X(cairo_select_font_face) \
  X(cairo_set_dash) \
  X(cairo_set_font_face) \
  X(cairo_set_font_size) \
  X(cairo_set_line_width) \
  X(cairo_set_source_rgb) \
  X(cairo_set_source_rgba) \
  X(cairo_show_text) \
  X(cairo_status) \
  X(cairo_status_to_string) \
  X(cairo_stroke) \
  X(cairo_surface_finish) \
  X(cairo_surface_status) \
  X(cairo_surface_write_to_png_stream) \
  X(cairo_text_extents) \

// Each name in these lists expands once into a Library field and once into a symbol lookup, so a
// function used below must appear here.
#define PLOVERIX_FONTCONFIG_FUNCTIONS(X) \
  X(FcCharSetAddChar) \
  X(FcCharSetCreate) \
  X(FcCharSetDestroy) \
  X(FcConfigSubstitute) \
  X(FcDefaultSubstitute) \
  X(FcFontMatch) \
  X(FcPatternAddCharSet) \
  X(FcPatternAddInteger) \
  X(FcPatternAddString) \
  X(FcPatternCreate) \
  X(FcPatternDestroy) \

// One function pointer per listed name, typed by decltype from the header's declaration, all null
// until load fills them.
struct Library {
#define PLOVERIX_DECLARE(name) decltype(&::name) name = nullptr;
  PLOVERIX_CAIRO_FUNCTIONS(PLOVERIX_DECLARE)
  PLOVERIX_FONTCONFIG_FUNCTIONS(PLOVERIX_DECLARE)
#undef PLOVERIX_DECLARE
  std::string error;  // why it could not be loaded; empty when it was
};

// Returns with every pointer null when either library fails to open, leaving error as
// platform::loadLibrary set it; fontconfig is opened only after cairo.
Library load() {
  Library l;
  void* cairo = platform::loadLibrary(kCairoLibrary, l.error);
  void* fontconfig = cairo ? platform::loadLibrary(kFontconfigLibrary, l.error) : nullptr;
  if (fontconfig == nullptr) return l;
  bool complete = true;
// Every symbol is looked up even after one is missing; complete records whether all were found,
// and error is set when any was not.
#define PLOVERIX_FIND(from, name) \
  l.name = reinterpret_cast<decltype(l.name)>(platform::librarySymbol(from, #name)); \
  complete = complete && l.name != nullptr;
#define PLOVERIX_FIND_CAIRO(name) PLOVERIX_FIND(cairo, name)
#define PLOVERIX_FIND_FONTCONFIG(name) PLOVERIX_FIND(fontconfig, name)
  PLOVERIX_CAIRO_FUNCTIONS(PLOVERIX_FIND_CAIRO)
  PLOVERIX_FONTCONFIG_FUNCTIONS(PLOVERIX_FIND_FONTCONFIG)
#undef PLOVERIX_FIND_FONTCONFIG
#undef PLOVERIX_FIND_CAIRO
#undef PLOVERIX_FIND
  if (!complete) l.error = "a function of cairo or fontconfig is missing";
  return l;
}

// The library, loaded once (a thread-safe static).
const Library& lib() {
  // Initialised on the first call only, so canEncode or the first PDF or PNG triggers the load.
  static const Library library = load();
  return library;
}

// One property of a style attribute ("stroke-width:1.2"), empty when absent.
std::string_view property(std::string_view style, std::string_view name) {
  while (!style.empty()) {
    const std::size_t end = std::min(style.find(';'), style.size());
    const std::string_view item = style.substr(0, end);
    const std::size_t colon = item.find(':');
    if (colon != std::string_view::npos && item.substr(0, colon) == name) return item.substr(colon + 1);
    style.remove_prefix(std::min(end + 1, style.size()));
  }
  return {};
}

// Leading spaces are skipped and from_chars reads the longest number prefix, so "1.2px" gives 1.2;
// empty or non-numeric text gives fallback.
double numberOr(std::string_view text, double fallback) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  double value = fallback;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() ? value : fallback;
}

struct Colour {
  bool set = false;
  double r = 0, g = 0, b = 0;
};

// #rgb or #rrggbb; anything else (none, absent): not painted.
Colour colour(std::string_view text) {
  // Only #rgb and #rrggbb count; "none", a colour name or an absent property give an unset Colour,
  // so nothing is painted.
  if (text.empty() || text.front() != '#' || (text.size() != 4 && text.size() != 7)) return {};
  const auto hex = [&](std::size_t at, std::size_t digits) {
    unsigned value = 0;
    std::from_chars(text.data() + at, text.data() + at + digits, value, 16);
    // A one-digit channel is scaled by 17, so "#fff" gives 15 * 17 = 255, i.e. 1.0; a digit that
    // fails to parse leaves 0.
    return digits == 1 ? value * 17 / 255.0 : value / 255.0;
  };
  if (text.size() == 4) return {true, hex(1, 1), hex(2, 1), hex(3, 1)};
  return {true, hex(1, 2), hex(3, 2), hex(5, 2)};
}

void fillAndStroke(cairo_t* cr, const Mark& m, bool fillByDefault) {
  Colour fill = colour(property(m.style, "fill"));
  // Rects and polygons with no usable fill are painted black, as SVG does, unless the fill is
  // "none"; lines pass false and are never filled.
  if (!fill.set && fillByDefault && property(m.style, "fill") != "none") fill = {true, 0, 0, 0};
  const Colour stroke = colour(property(m.style, "stroke"));
  if (fill.set) {
    lib().cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, numberOr(property(m.style, "fill-opacity"), 1));
    // fill_preserve keeps the path for the stroke that follows; plain fill consumes it.
    stroke.set ? lib().cairo_fill_preserve(cr) : lib().cairo_fill(cr);
  }
  if (!stroke.set) {
    // Without a stroke the path is cleared here, so it cannot carry into the next mark.
    lib().cairo_new_path(cr);
    return;
  }
  lib().cairo_set_source_rgb(cr, stroke.r, stroke.g, stroke.b);
  lib().cairo_set_line_width(cr, numberOr(property(m.style, "stroke-width"), 1));
  std::vector<double> dashes;
  std::string_view list = property(m.style, "stroke-dasharray");
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    dashes.push_back(numberOr(list.substr(0, comma), 1));
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
  // An absent dasharray gives zero dashes, which cairo draws as a solid line.
  lib().cairo_set_dash(cr, dashes.data(), static_cast<int>(dashes.size()), 0);
  lib().cairo_stroke(cr);
  // Dashing is reset so the next mark's stroke starts solid.
  lib().cairo_set_dash(cr, nullptr, 0, 0);
}

// A run of text in one face: Liberation Sans for the characters it has, the
// face fontconfig finds for the others (an ideograph, say), as a viewer of
// the SVG falls back.
struct Run {
  std::string text;
  bool fallback = false;
};

// Splits text into runs of one face, deciding each character by hasGlyph for the weight asked for.
std::vector<Run> runs(const std::string& text, bool bold) {
  std::vector<Run> result;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = unicode::next(text, i);
    // A combining mark stays with its base character's run.
    const bool fallback = !hasGlyph(c, bold) && !(unicode::zeroWidth(c) && !result.empty());
    // A zero-width character never starts a new run: after "x" drawn in Liberation Sans, a
    // combining accent joins x's run, while a following character hasGlyph rejects opens a
    // fallback run.
    if (result.empty() || (result.back().fallback != fallback && !unicode::zeroWidth(c))) result.push_back({{}, fallback});
    result.back().text.append(text, start, i - start);
  }
  return result;
}

// The face fontconfig matches for the first character of `text`; null when
// none (cairo then draws with the toy face).
cairo_font_face_t* fallbackFace(const std::string& text, bool bold, bool italic) {
  // Only the run's first character guides the font match; the rest of the run is drawn with the
  // same face.
  std::size_t i = 0;
  const char32_t c = unicode::next(text, i);
  FcPattern* pattern = lib().FcPatternCreate();
  FcCharSet* charset = lib().FcCharSetCreate();
  lib().FcCharSetAddChar(charset, c);
  lib().FcPatternAddCharSet(pattern, FC_CHARSET, charset);
  lib().FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  lib().FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  lib().FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Fills in the configuration's and fontconfig's default properties before matching; a null
  // config means the current one.
  lib().FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  lib().FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = lib().FcFontMatch(nullptr, pattern, &result);
  lib().FcCharSetDestroy(charset);
  lib().FcPatternDestroy(pattern);
  if (match == nullptr) return nullptr;
  cairo_font_face_t* face = lib().cairo_ft_font_face_create_for_pattern(match);
  lib().FcPatternDestroy(match);
  return face;
}

// Two passes: the first measures every run's advance to place the anchor, the second draws; faces
// made in the first are destroyed in the second.
void drawText(cairo_t* cr, const Mark& m, double fontSize) {
  const bool bold = property(m.style, "font-weight") == "bold";
  const bool italic = property(m.style, "font-style") == "italic";
  const double size = numberOr(property(m.style, "font-size"), fontSize);
  const auto selectToy = [&] {
    lib().cairo_select_font_face(cr, std::string(kFontFamily).c_str(),
                           italic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    lib().cairo_set_font_size(cr, size);
  };
  // cairo needs valid UTF-8 as much as XML does.
  std::vector<Run> parts = runs(cleanText(m.text), bold);
  std::vector<cairo_font_face_t*> faces;
  double advance = 0;
  for (const Run& run : parts) {
    // The toy face and size are reselected for every run, so a fallback face set for one run does
    // not carry into the next.
    selectToy();
    cairo_font_face_t* face = run.fallback ? fallbackFace(run.text, bold, italic) : nullptr;
    if (face != nullptr) lib().cairo_set_font_face(cr, face);
    faces.push_back(face);
    cairo_text_extents_t extents;
    lib().cairo_text_extents(cr, run.text.c_str(), &extents);
    advance += extents.x_advance;
  }
  // The anchor shifts the start by the measured width: End at x 100 with an advance of 40 starts
  // at 60, Middle at 80.
  double x = m.points[0];
  if (m.anchor == Anchor::Middle) x -= advance / 2;
  if (m.anchor == Anchor::End) x -= advance;
  const Colour fill = colour(property(m.style, "fill"));
  // Text with no fill property is drawn black, since an unset Colour is 0, 0, 0.
  lib().cairo_set_source_rgb(cr, fill.r, fill.g, fill.b);
  lib().cairo_move_to(cr, x, m.points[1]);
  for (std::size_t r = 0; r < parts.size(); ++r) {
    selectToy();
    if (faces[r] != nullptr) lib().cairo_set_font_face(cr, faces[r]);
    lib().cairo_show_text(cr, parts[r].text.c_str());
    if (faces[r] != nullptr) lib().cairo_font_face_destroy(faces[r]);
  }
}

void draw(cairo_t* cr, const Svg& drawing) {
  // The page is painted white first; every mark is then drawn in the order the drawing holds them.
  lib().cairo_set_source_rgb(cr, 1, 1, 1);
  lib().cairo_paint(cr);
  for (const Mark& m : drawing.marks()) {
    const std::vector<double>& p = m.points;
    switch (m.kind) {
      case Mark::Kind::Line:
        lib().cairo_move_to(cr, p[0], p[1]);
        lib().cairo_line_to(cr, p[2], p[3]);
        fillAndStroke(cr, m, false);
        break;
      case Mark::Kind::Rect:
        lib().cairo_rectangle(cr, p[0], p[1], p[2], p[3]);
        fillAndStroke(cr, m, true);
        break;
      case Mark::Kind::Polygon:
        lib().cairo_move_to(cr, p[0], p[1]);
        for (std::size_t i = 2; i + 1 < p.size(); i += 2) lib().cairo_line_to(cr, p[i], p[i + 1]);
        lib().cairo_close_path(cr);
        fillAndStroke(cr, m, true);
        break;
      case Mark::Kind::Text:
        drawText(cr, m, drawing.fontSize());
        break;
      // Groups only label marks in the SVG and draw nothing here.
      case Mark::Kind::BeginGroup:
      case Mark::Kind::EndGroup:
        break;
    }
  }
}

// Stream callback for both PDF and PNG: appends each chunk to the std::string passed as closure
// and never fails.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// Deleters so surface and context are released on every exit, including a RenderError thrown by
// check.
struct SurfaceEnd {
  void operator()(cairo_surface_t* surface) const { lib().cairo_surface_destroy(surface); }
};
struct ContextEnd {
  void operator()(cairo_t* cr) const { lib().cairo_destroy(cr); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceEnd>;
using Context = std::unique_ptr<cairo_t, ContextEnd>;

// Turns a cairo status other than success into a RenderError naming what was being drawn and
// cairo's message.
void check(cairo_status_t status, std::string_view what) {
  if (status != CAIRO_STATUS_SUCCESS) {
    throw RenderError(std::string(what) + ": " + lib().cairo_status_to_string(status));
  }
}

}  // namespace

// SVG is always possible; PDF and PNG only when the library loaded completely, which this call may
// trigger.
bool canEncode(ImageFormat format) { return format == ImageFormat::Svg || lib().error.empty(); }

namespace detail {

// Builds the whole file in memory through append and returns its bytes; dpi is used only for PNG.
std::string encode(const Svg& drawing, ImageFormat format, double dpi) {
  if (!lib().error.empty()) {
    throw RenderError(fmt::format("PDF and PNG figures need the cairo library ({}): {}", kCairoLibrary, lib().error));
  }
  std::string out;
  if (format == ImageFormat::Pdf) {
    // PDF units are points (1/72 inch); the drawing's pixels are 1/96 inch.
    constexpr double kPointsPerPixel = 72.0 / 96;
    // A drawing of 600 x 400 pixels becomes a page of 450 x 300 points, and the scale below maps
    // pixel coordinates onto it.
    Surface surface(lib().cairo_pdf_surface_create_for_stream(append, &out, drawing.width() * kPointsPerPixel,
                                                        drawing.height() * kPointsPerPixel));
    Context cr(lib().cairo_create(surface.get()));
    lib().cairo_scale(cr.get(), kPointsPerPixel, kPointsPerPixel);
    draw(cr.get(), drawing);
    check(lib().cairo_status(cr.get()), "the PDF");
    // The PDF is written out on finish, so its status is checked after it as well as the context's
    // before it.
    lib().cairo_surface_finish(surface.get());
    check(lib().cairo_surface_status(surface.get()), "the PDF");
    return out;
  }
  // At 300 dpi the scale is 3.125, so a drawing 600 pixels wide becomes 1875 pixels.
  const double scale = dpi / 96;
  // cairo's image surfaces are at most 32767 pixels a side.
  const double w = std::ceil(drawing.width() * scale);
  const double h = std::ceil(drawing.height() * scale);
  // Written negated so a NaN size, from a NaN dpi, is rejected too.
  if (!(w >= 1 && h >= 1 && w <= 32767 && h <= 32767)) {
    throw RenderError(fmt::format("a PNG of {:.0f} x {:.0f} pixels at {} dpi is larger than 32767 pixels a side; "
                                  "choose a lower --dpi or an SVG or PDF file", w, h, dpi));
  }
  // An opaque surface with no alpha; draw paints the white background.
  Surface surface(lib().cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(w), static_cast<int>(h)));
  check(lib().cairo_surface_status(surface.get()), "the PNG");
  Context cr(lib().cairo_create(surface.get()));
  lib().cairo_scale(cr.get(), scale, scale);
  draw(cr.get(), drawing);
  check(lib().cairo_status(cr.get()), "the PNG");
  check(lib().cairo_surface_write_to_png_stream(surface.get(), append, &out), "the PNG");
  return out;
}

}  // namespace detail

}  // namespace ploverix::plot
