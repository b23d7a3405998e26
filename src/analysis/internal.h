// Helpers shared by the analysis sources; not part of the public interface.
#pragma once

namespace ploverix::analysis::internal {

// Throws InvalidArgument unless 0 < level < 100 (percent).
void checkLevel(double level);

}  // namespace ploverix::analysis::internal
