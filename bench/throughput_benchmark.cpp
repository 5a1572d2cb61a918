// Throughput of the text streams and the page composer, in bytes of raw
// input a second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/raw_text.h"
#include "manual/page_composer.h"
#include "scans/text_scan.h"
#include "streams/text_file.h"
#include "testing/plain_chunk_scan.h"

namespace {

// 64 << 20 is 67,108,864 bytes. manual_text stops only after the line that reaches this size, so
// the CR LF text can run slightly past it; the rates below therefore count the real text size, not
// this constant.
constexpr std::size_t raw_size = 64 << 20;

// A raw manual on disk, made once and removed at exit.
struct RawFile {
  std::filesystem::path path;
  std::string text;

  // The body writes the member `text`, since `contents` has been moved from by then. The stream is
  // a temporary that closes at the end of the statement, so the whole file is on disk before a
  // benchmark opens it by path. Binary mode keeps the line ends as they are.
  RawFile(const char* name, std::string contents)
      : path(std::filesystem::temp_directory_path() / name), text(std::move(contents)) {
    std::ofstream(path, std::ios::binary)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ~RawFile() { std::filesystem::remove(path); }
};

// The file is made at the first call and shared by later ones, and the reference stays good until
// the static is destroyed at exit.
const RawFile& crlf_manual() {
  static const RawFile file("kzfmanual-bench-crlf.raw", bench::manual_text(raw_size));
  return file;
}

const RawFile& lf_manual() {
  // Both manuals come from the same default seed, so they hold the same lines. Dropping the CRs
  // makes this one shorter by a byte a line: "ab\r\n" goes from 4 bytes to 3.
  static const RawFile file("kzfmanual-bench-lf.raw", [] {
    std::string text = bench::manual_text(raw_size);
    std::erase(text, '\r');
    return text;
  }());
  return file;
}

// `raw` is called before the timed loop, so making the file is not measured. Opening and closing
// the input are.
void BM_PeekText(benchmark::State& state, const RawFile& (*raw)()) {
  const RawFile& file = raw();
  for (auto _ : state) {
    auto input = textfile::open_text_input(file.path.c_str());
    std::size_t seen = 0;
    // Each view is consumed whole before the next peek, and an empty one ends the loop.
    for (auto text = textfile::peek_text(*input); !text.text.empty();
         text = textfile::peek_text(*input)) {
      seen += text.text.size();
      textfile::consume_text(*input, text.text.size());
    }
    benchmark::DoNotOptimize(seen);
    if (textfile::close_text_file(*input) != 0) state.SkipWithError("a close failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text.size()));
}
// The function is captured, not its result, so the file is made only if a benchmark that uses it
// runs.
BENCHMARK_CAPTURE(BM_PeekText, crlf, crlf_manual);
BENCHMARK_CAPTURE(BM_PeekText, lf, lf_manual);

void BM_ScanLines(benchmark::State& state, const textfile::ScanVariant& scan) {
  const std::string text = bench::manual_text(textfile::default_input_block_size);
  for (auto _ : state) {
    std::size_t done = 0;
    while (done < text.size()) {
      const auto found =
          scan.scan_lines(std::string_view(text).substr(done), manual::full_page_body_lines, '\f');
      done += found.size > 0 ? found.size : 1;
    }
    benchmark::DoNotOptimize(done);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_IsDiskForm(benchmark::State& state, const textfile::ScanVariant& scan) {
  const std::string text = bench::manual_text(textfile::default_input_block_size);
  for (auto _ : state) benchmark::DoNotOptimize(scan.is_disk_form(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The manual's text with bare LFs, in pieces of manual::full_page_body_lines lines as the composer
// hands them to the output.
void BM_ExpandLineFeeds(benchmark::State& state, const textfile::ScanVariant& scan) {
  std::string text = bench::manual_text(textfile::default_input_block_size);
  std::erase(text, '\r');
  std::string out(2 * text.size(), '\0');
  for (auto _ : state) {
    std::size_t done = 0;
    std::size_t written = 0;
    while (done < text.size()) {
      const std::string_view rest = std::string_view(text).substr(done);
      const std::size_t piece =
          std::max(scan.scan_lines(rest, manual::full_page_body_lines, '\f').size, std::size_t{1});
      written += scan.expand_line_feeds(rest.substr(0, piece), out.data() + written);
      done += piece;
    }
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// A block of the manual's CR LF text with its CRs dropped, as for a block
// that cannot stay in disk form; the copy that each round starts from is
// counted in.
void BM_RemoveCarriageReturns(benchmark::State& state, const textfile::ScanVariant& scan) {
  const std::string text = bench::manual_text(textfile::default_input_block_size);
  std::string block;
  for (auto _ : state) {
    // The removal works on the block in place, so each round needs the CRs put back; otherwise
    // later rounds would measure a text already changed.
    block = text;
    benchmark::DoNotOptimize(scan.remove_carriage_returns(block.data(), block.size()).size);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Composes to /dev/null, so that the figure is the program's own work
// without the file system's.
void BM_ComposePages(benchmark::State& state, const RawFile& (*raw)()) {
  const RawFile& file = raw();
  for (auto _ : state) {
    auto input = textfile::open_text_input(file.path.c_str());
    auto output = textfile::open_text_output("/dev/null");
    std::int64_t page_number = 1;
    manual::compose_pages(*input, *output, manual::full_page_body_lines, page_number);
    if (textfile::close_text_file(*input) != 0) state.SkipWithError("a close failed");
    if (textfile::close_text_file(*output) != 0) state.SkipWithError("a close failed");
    benchmark::DoNotOptimize(page_number);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.text.size()));
}
BENCHMARK_CAPTURE(BM_ComposePages, crlf, crlf_manual);
BENCHMARK_CAPTURE(BM_ComposePages, lf, lf_manual);

void BM_WriteText(benchmark::State& state) {
  const std::string text = bench::manual_text(1 << 20);
  std::string lines = text;
  std::erase(lines, '\r');
  for (auto _ : state) {
    auto output = textfile::open_text_output("/dev/null");
    for (int i = 0; i < 64; ++i) textfile::write_text(*output, lines);
    if (textfile::close_text_file(*output) != 0) state.SkipWithError("a close failed");
  }
  // Counts the bytes handed to write_text, with bare LFs, 64 times a round.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 64 * lines.size()));
}
BENCHMARK(BM_WriteText);

// One benchmark of each scan for each build this processor runs, and for
// the plain chunk loops that no program ships, as the figure they beat.
void register_scans(const textfile::ScanVariant& scan) {
  const std::string name = scan.name;
  benchmark::RegisterBenchmark(("BM_ScanLines/" + name).c_str(), BM_ScanLines, scan);
  benchmark::RegisterBenchmark(("BM_IsDiskForm/" + name).c_str(), BM_IsDiskForm, scan);
  benchmark::RegisterBenchmark(("BM_ExpandLineFeeds/" + name).c_str(), BM_ExpandLineFeeds, scan);
  benchmark::RegisterBenchmark(("BM_RemoveCarriageReturns/" + name).c_str(),
                               BM_RemoveCarriageReturns, scan);
}

// Initializing this constant runs the registrations before main starts, in time for the library to
// find them.
const bool scans_registered = [] {
  register_scans(textfile::plain_chunk_scan);
  for (const auto& scan : textfile::scan_variants()) register_scans(scan);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
