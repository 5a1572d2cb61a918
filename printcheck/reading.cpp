/*
 * Turns a file's bytes into lines, words and numbers for the readers of drawings, PPDs and
 * measurements. Text is split by views, not copies, so what lines_of and words_of return points
 * into the caller's text, which must outlive it. Numbers go through one strict path: blanks
 * trimmed, then the rest must parse to its last byte.
 */
#include "printcheck/reading.h"

#include <charconv>
#include <cstdio>
#include <memory>

namespace printcheck {

namespace {

// unique_ptr calls this only for a non-null file, so a failed fopen closes nothing.
struct FileCloser {
  void operator()(std::FILE* file) const { static_cast<void>(std::fclose(file)); }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trimmed(std::string_view word) {
  while (!word.empty() && is_blank(word.front())) word.remove_prefix(1);
  while (!word.empty() && is_blank(word.back())) word.remove_suffix(1);
  return word;
}

// A byte that continues a UTF-8 character rather than starting one.
bool continues_a_character(char c) { return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U; }

}  // namespace

bool read_file(const char* path, std::string& text) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) return false;
  text.clear();
  char block[65536];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) text.append(block, got);
  // fread gives 0 both at the end and on an error; only ferror tells them apart. On false, text
  // may hold part of the file.
  return std::ferror(file.get()) == 0;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    // Without an LF the rest is the last line, and taking it all ends the loop. "a\n" gives one
    // line, "a\n\nb" three.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start < line.size()) {
    if (is_blank(line[start])) {
      ++start;
      continue;
    }
    std::size_t end = start;
    while (end < line.size() && !is_blank(line[end])) ++end;
    words.push_back(line.substr(start, end - start));
    start = end;
  }
  return words;
}

bool to_number(std::string_view word, double& number) {
  word = trimmed(word);
  if (word.empty()) return false;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), number);
  // from_chars stops at the first byte that does not fit, so "12pt" is refused here, though number
  // is already 12 by then.
  return error == std::errc{} && end == word.data() + word.size();
}

bool to_count(std::string_view word, std::int64_t& count) {
  word = trimmed(word);
  if (word.empty()) return false;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), count);
  return error == std::errc{} && end == word.data() + word.size();
}

std::string_view without_trailing_spaces(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::size_t characters_in(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if (!continues_a_character(c)) ++count;
  }
  return count;
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Cuts only where a character starts, never inside one: for "caféx" and 4, the x at byte 5
    // finds seen at 4, and bytes 0 to 4 are kept.
    if (!continues_a_character(text[i]) && seen++ == count) return text.substr(0, i);
  }
  return text;
}

std::string decimal(double number) {
  char text[64];
  const int length = std::snprintf(text, sizeof text, "%.6g", number);
  return {text, length > 0 ? static_cast<std::size_t>(length) : 0};
}

}  // namespace printcheck
