#include "manual/page_composer.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace manual {

namespace {

using textfile::InputText;
using textfile::TextInput;
using textfile::TextOutput;

constexpr char form_feed = '\f';
constexpr char line_feed = '\n';

// Two empty lines, the title in columns 1 to 14, spaces to column 71, and the
// label in columns 72 to 77, so the page number always starts in column 78.
constexpr std::string_view title_line_start =
    "\n\nVOQ KZF Manual"
    "                                                         "
    " Page ";
constexpr std::string_view header_end = "\n\n\n";
constexpr std::string_view footer = "\n\n\n\n\n";

void write_header(TextOutput& output, std::int64_t page_number) {
  char digits[24];
  const auto [digits_end, error] = std::to_chars(digits, digits + sizeof digits, page_number);
  (void)error;  // the buffer holds any 64-bit number
  textfile::write_text(output, title_line_start);
  textfile::write_text(output, std::string_view(digits, digits_end - digits));
  textfile::write_text(output, header_end);
}

void write_footer(TextOutput& output) { textfile::write_text(output, footer); }

void write_empty_lines(TextOutput& output, int count) {
  for (int i = 0; i < count; ++i) textfile::write_char(output, line_feed);
}

// The input is always positioned at the start of a line. An empty view means
// the input has ended.
bool at_page_break(const InputText& next) { return next.text.front() == form_feed; }

// Copies the rest of a line that runs past the current block. A last line
// without an LF is ended with one, so its page keeps its full length.
void copy_rest_of_line(TextInput& input, TextOutput& output) {
  for (;;) {
    const InputText next = textfile::peek_text(input);
    if (next.text.empty()) {
      textfile::write_char(output, line_feed);
      return;
    }
    const void* lf = std::memchr(next.text.data(), line_feed, next.text.size());
    const std::size_t size =
        lf != nullptr ? static_cast<const char*>(lf) - next.text.data() + 1 : next.text.size();
    textfile::write_input_text(output, {next.text.substr(0, size), next.disk_form});
    textfile::consume_text(input, size);
    if (lf != nullptr) return;
  }
}

// Passes over one line, however long, without writing it.
void skip_line(TextInput& input) {
  for (;;) {
    const InputText next = textfile::peek_text(input);
    if (next.text.empty()) return;
    const void* lf = std::memchr(next.text.data(), line_feed, next.text.size());
    if (lf == nullptr) {
      textfile::consume_text(input, next.text.size());
      continue;
    }
    textfile::consume_text(input, static_cast<const char*>(lf) - next.text.data() + 1);
    return;
  }
}

// Copies up to `count` lines, one slot each, stopping before a page-break
// line or at the end of the input. Whole lines within a block go out as one
// run. Gives the number of lines copied.
int copy_lines(TextInput& input, TextOutput& output, int count) {
  int copied = 0;
  while (copied < count) {
    const InputText next = textfile::peek_text(input);
    if (next.text.empty() || at_page_break(next)) break;
    const char* const start = next.text.data();
    const char* const stop = start + next.text.size();
    const char* line = start;
    while (copied < count && line != stop && *line != form_feed) {
      const void* lf = std::memchr(line, line_feed, stop - line);
      if (lf == nullptr) break;
      line = static_cast<const char*>(lf) + 1;
      ++copied;
    }
    if (line == start) {
      // The line at the start of the block runs on into the next one.
      copy_rest_of_line(input, output);
      ++copied;
      continue;
    }
    textfile::write_input_text(output, {std::string_view(start, line - start), next.disk_form});
    textfile::consume_text(input, line - start);
  }
  return copied;
}

// Fills the body slots of one page. A page-break line blanks every slot from
// its own to the last; it is then passed over, as is one that comes straight
// after a full body.
void write_body(TextInput& input, TextOutput& output, int lines_per_page) {
  const int copied = copy_lines(input, output, lines_per_page);
  write_empty_lines(output, lines_per_page - copied);
  const InputText next = textfile::peek_text(input);
  if (!next.text.empty() && at_page_break(next)) skip_line(input);
}

}  // namespace

void compose_pages(TextInput& input, TextOutput& output, int lines_per_page,
                   std::int64_t& page_number) {
  while (!textfile::peek_text(input).text.empty()) {
    write_header(output, page_number);
    write_body(input, output, lines_per_page);
    write_footer(output);
    ++page_number;
  }
}

}  // namespace manual
