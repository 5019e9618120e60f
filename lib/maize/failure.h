// Crop failures: the two ways a season ends without a crop.
#pragma once

#include <string_view>

namespace maize {

enum class Failure : int {
  none = 0,
  no_germination = 1,  // no germination within the dry days allowed
  deep_planting = 2,   // the seed ran out of metabolite before emergence
};

// The line written to standard output and the detail output.
constexpr std::string_view failure_message(Failure f) {
  switch (f) {
    case Failure::no_germination:
      return "Crop failure because of lack of germination within 15 days of sowing";
    case Failure::deep_planting:
      return "          Seed ran out of metabolite due to deep planting";
    case Failure::none:
      break;
  }
  return {};
}

}  // namespace maize
