// bench_memcpy [MEBIBYTES]
// Prints the bytes per second of one thread copying a buffer of MEBIBYTES (default 64: larger
// than any cache, as a frame upload is) into another with memcpy: the best of 20 passes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  const std::size_t bytes = static_cast<std::size_t>(argc > 1 ? std::max(1, std::atoi(argv[1])) : 64) << 20;
  std::vector<unsigned char> from(bytes, 1), to(bytes, 2);
  double best = 0;
  for (int pass = 0; pass < 20; ++pass) {
    from[pass] = static_cast<unsigned char>(pass);
    const auto start = std::chrono::steady_clock::now();
    std::memcpy(to.data(), from.data(), bytes);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::max(best, bytes / took.count());
  }
  std::printf("%.0f %u\n", best, static_cast<unsigned>(to[bytes / 2] + to[19]));
  return 0;
}
