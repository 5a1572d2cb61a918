// libFuzzer target: both raw inputs come from the fuzz data and go through
// the real streams and page composer by way of real files. The manual that
// comes out must keep its page structure and match the line model.
//
// Data layout: byte 0 picks the block size, bytes 1-2 where the first input
// ends; the rest is the two inputs. Every build of the text scans is also
// held against the plainest one on the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "manual/page_composer.h"
#include "scans/text_scan.h"
#include "testing/plain_chunk_scan.h"
#include "testing/test_files.h"
#include "testing/test_pages.h"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t block_sizes[] = {2, 3, 5, 7, 63, 64, 65, 509, 510, 4096, 65536};
constexpr int lines_per_page = test_pages::body_slots;
constexpr int page_lines = test_pages::page_lines;

void remove_work_dir();

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  remove_work_dir();
  std::abort();
}

// A directory of this process's own, on a memory file system where there is
// one, kept for the whole run and removed when it ends, by exit or by a
// broken invariant; libFuzzer keeps the input that broke it elsewhere.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path path = base / ("kzfmanual-fuzz-" + std::to_string(getpid()));
    fs::create_directories(path);
    return path;
  }();
  // Registered once `dir` is made, so that it runs before `dir` is gone.
  [[maybe_unused]] static const int registered = std::atexit(remove_work_dir);
  return dir;
}

void remove_work_dir() {
  std::error_code ignored;
  fs::remove_all(work_dir(), ignored);
}

std::string compose(const std::string_view (&raws)[2], std::size_t block_size,
                    std::int64_t& page_number) {
  test_pages::ComposedFiles composed =
      test_pages::compose_files(work_dir(), raws, block_size, lines_per_page, page_number);
  if (composed.failed != nullptr) fail(composed.failed);
  return std::move(composed.doc);
}

// Every page is its lines ending in CR LF, with the title and its number on
// the title line, numbered 1, 2, 3, ... with no gap.
void check_pages(std::string_view doc, std::int64_t pages) {
  std::int64_t line = 0;
  for (std::size_t start = 0; start < doc.size(); ++line) {
    const std::size_t end = doc.find("\r\n", start);
    if (end == std::string_view::npos) fail("every line ends in CR LF");
    const std::string_view text = doc.substr(start, end - start);
    if (text.find_first_of("\r\n") != std::string_view::npos) fail("no CR or LF inside a line");
    const std::int64_t page = line / page_lines + 1;
    const std::int64_t row = line % page_lines;
    if (row == test_pages::title_line_index) {
      if (text != test_pages::title_line(page)) fail("title line carries the next page number");
    } else if ((row < test_pages::header_lines ||
                row >= test_pages::header_lines + lines_per_page) &&
               !text.empty()) {
      fail("header and footer lines are empty");
    }
    start = end + 2;
  }
  if (line != pages * page_lines) fail("every page is whole");
}

// Every build of the text scans agrees with the plainest one.
void check_scans(std::string_view text) {
  const auto& plain = textfile::plain_chunk_scan;
  const bool disk_form = plain.is_disk_form(text);
  const auto lines = plain.scan_lines(text, lines_per_page, '\f');
  for (const auto& variant : textfile::scan_variants()) {
    if (variant.is_disk_form(text) != disk_form) fail("scans agree on disk form");
    const auto found = variant.scan_lines(text, lines_per_page, '\f');
    if (found.size != lines.size || found.lines != lines.lines) fail("scans agree on lines");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::size_t block_size = block_sizes[data[0] % std::size(block_sizes)];
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::size_t split = (data[1] | (data[2] << 8)) % (rest.size() + 1);
  const std::string_view raws[2] = {rest.substr(0, split), rest.substr(split)};

  check_scans(rest);

  std::int64_t page_number = 1;
  const std::string doc = compose(raws, block_size, page_number);
  check_pages(doc, page_number - 1);

  std::int64_t model_page = 1;
  std::string expected;
  for (const std::string_view raw : raws) {
    expected += test_pages::model_pages(test_pages::model_lines(raw), lines_per_page, model_page);
  }
  if (model_page != page_number) fail("page count matches the model");
  if (doc != expected) fail("bodies match the model");
  return 0;
}
