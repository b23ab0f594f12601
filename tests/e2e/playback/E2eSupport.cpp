/*
 * Loads fixture files as raw bytes and recognises a solid frame by matching its average colour
 * against the SolidColour palette.
 */
#include "E2eSupport.h"

#include <cmath>
#include <fstream>
#include <iterator>

namespace e2e {

// A file that cannot be opened yields an empty vector, which LoadBytes passes on as null with size
// 0.
std::vector<std::uint8_t> Player::ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int IdentifySolidFrame(const std::vector<std::uint8_t>& bgra, int frames) {
  const std::size_t pixels = bgra.size() / 4;
  if (pixels == 0) return -1;
  double sum[3] = {0, 0, 0};
  for (std::size_t i = 0; i < pixels; ++i)
    for (int c = 0; c < 3; ++c) sum[c] += bgra[i * 4 + c];
  int best = -1;
  double bestDistance = 0;
  for (int n = 0; n < frames; ++n) {
    const Bgra colour = SolidColour(n);
    const double d[3] = {sum[0] / pixels - colour.b, sum[1] / pixels - colour.g, sum[2] / pixels - colour.r};
    const double distance = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    // The first candidate always enters through best < 0; on equal distances the lower frame
    // number stays.
    if (best < 0 || distance < bestDistance) {
      best = n;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace e2e
