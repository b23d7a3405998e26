// A build without cairo (the Windows one): SVG alone.
#include "plot/plot.h"
#include "plot/svg.h"

namespace ploverix::plot {

bool canEncode(ImageFormat format) { return format == ImageFormat::Svg; }

namespace detail {

std::string encode(const Svg&, ImageFormat format, double) {
  throw RenderError(std::string(format == ImageFormat::Pdf ? "PDF" : "PNG") +
                    " figures need cairo, which this build of ploverix lacks; write an .svg file instead");
}

}  // namespace detail

}  // namespace ploverix::plot
