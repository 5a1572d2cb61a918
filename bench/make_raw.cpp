// Writes a raw input for the benchmarks.
//
//   make_raw manual BYTES FILE    whole CR LF lines of manual text, about BYTES
//   make_raw one-line BYTES FILE  BYTES letters and no line end at all
//   make_raw crs BYTES FILE       BYTES carriage returns and nothing else
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/raw_text.h"

namespace {

constexpr std::size_t piece = 1 << 20;

bool write_all(std::FILE* file, const std::string& text) {
  return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

bool write_manual(std::FILE* file, std::size_t size) {
  bench::Random random(1);
  std::string text;
  std::size_t written = 0;
  while (written < size) {
    text.clear();
    while (text.size() < piece && written + text.size() < size) {
      bench::append_manual_line(random, text);
    }
    if (!write_all(file, text)) return false;
    written += text.size();
  }
  return true;
}

bool write_filled(std::FILE* file, std::size_t size, char c) {
  const std::string text(piece, c);
  for (std::size_t written = 0; written < size; written += piece) {
    if (!write_all(file, size - written < piece ? text.substr(0, size - written) : text)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_raw manual|one-line|crs BYTES FILE\n");
    return 2;
  }
  const std::string kind = argv[1];
  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  std::FILE* file = std::fopen(argv[3], "wb");
  if (file == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  bool ok = false;
  if (kind == "manual") {
    ok = write_manual(file, size);
  } else if (kind == "one-line") {
    ok = write_filled(file, size, 'x');
  } else if (kind == "crs") {
    ok = write_filled(file, size, '\r');
  } else {
    std::fprintf(stderr, "make_raw: unknown kind %s\n", argv[1]);
    std::fclose(file);
    return 2;
  }
  if (std::fclose(file) != 0 || !ok) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
