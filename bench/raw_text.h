// Deterministic raw manual text for the benchmarks: the same bytes on every
// machine for the same size and seed.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// splitmix64: small, fast, and the same everywhere.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15U);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9U;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebU;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t bound) { return next() % bound; }

 private:
  std::uint64_t state_;
};

// Appends one raw line with its CR LF: 9 % of lines are empty, 1 % are
// page breaks, and the rest hold 1 to 14 words of 1 to 10 letters.
inline void append_manual_line(Random& random, std::string& text) {
  const auto kind = random.below(100);
  if (kind < 9) {
    text += "\r\n";
    return;
  }
  if (kind < 10) {
    text += "\f\r\n";
    return;
  }
  const auto words = 1 + random.below(14);
  for (std::uint64_t w = 0; w < words; ++w) {
    if (w > 0) text += ' ';
    const auto letters = 1 + random.below(10);
    for (std::uint64_t l = 0; l < letters; ++l) text += static_cast<char>('a' + random.below(26));
  }
  text += "\r\n";
}

// Whole lines of raw manual text, about `size` bytes.
inline std::string manual_text(std::size_t size, std::uint64_t seed = 1) {
  Random random(seed);
  std::string text;
  text.reserve(size + 200);
  while (text.size() < size) append_manual_line(random, text);
  return text;
}

}  // namespace bench
