// Writes a raw input for the benchmarks.
//
//   make_raw manual BYTES FILE       whole CR LF lines of manual text, about BYTES
//   make_raw lf-manual BYTES FILE    the same text with bare LF line ends
//   make_raw one-line BYTES FILE     BYTES letters and no line end at all
//   make_raw crs BYTES FILE          BYTES carriage returns and nothing else
//   make_raw empty-lines BYTES FILE  CR LF pairs, BYTES in all
//   make_raw page-breaks BYTES FILE  lines of one form feed, CR LF, BYTES in all
#include <algorithm>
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

bool write_manual(std::FILE* file, std::size_t size, bool bare_lf) {
  bench::Random random(1);
  std::string text;
  std::size_t written = 0;
  while (written < size) {
    text.clear();
    while (text.size() < piece && written + text.size() < size) {
      bench::append_manual_line(random, text);
    }
    if (bare_lf) text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    if (!write_all(file, text)) return false;
    written += text.size();
  }
  return true;
}

// `pattern` over and over, `size` bytes in all.
bool write_repeated(std::FILE* file, std::size_t size, const std::string& pattern) {
  std::string text;
  while (text.size() < piece) text += pattern;
  text.resize(piece - piece % pattern.size());
  for (std::size_t written = 0; written < size; written += text.size()) {
    if (!write_all(file, size - written < text.size() ? text.substr(0, size - written) : text)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: make_raw manual|lf-manual|one-line|crs|empty-lines|page-breaks BYTES "
                 "FILE\n");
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
  if (kind == "manual" || kind == "lf-manual") {
    ok = write_manual(file, size, kind == "lf-manual");
  } else if (kind == "one-line") {
    ok = write_repeated(file, size, "x");
  } else if (kind == "crs") {
    ok = write_repeated(file, size, "\r");
  } else if (kind == "empty-lines") {
    ok = write_repeated(file, size, "\r\n");
  } else if (kind == "page-breaks") {
    ok = write_repeated(file, size, "\f\r\n");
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
