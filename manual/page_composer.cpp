#include "manual/page_composer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "scans/dos_text.h"
#include "scans/text_scan.h"

namespace manual {

namespace {

using textfile::InputText;
using textfile::line_feed;
using textfile::TextInput;
using textfile::TextOutput;

constexpr char form_feed = '\f';

constexpr int lines_before_title = title_line_index;
constexpr int lines_after_title = header_lines - lines_before_title - 1;
constexpr std::size_t number_room = 20;  // any 64-bit number, sign included

// Puts `count` line ends, as they stand on disk, at `out`.
constexpr char* put_line_ends(char* out, int count) {
  using textfile::disk_line_end;
  for (; count > 0; --count) {
    out = std::copy(std::begin(disk_line_end), std::end(disk_line_end), out);
  }
  return out;
}

// What stands between two pages' bodies in its on-disk form, CR LF line
// ends and all: the empty slots that end a short page, the footer of the
// one page and the header of the next. It is put together once, and each
// page sends its part of it to the output in one piece, so a page of
// nothing but empty lines costs little more than its bytes. The page
// number is kept as its digits, which count on in place from page to page.
struct PageFrame {
  static constexpr int empty_slots = full_page_body_lines;
  static constexpr std::size_t line_end_size = sizeof textfile::disk_line_end;
  static constexpr std::size_t footer_at = line_end_size * empty_slots;
  static constexpr std::size_t header_at = footer_at + line_end_size * footer_lines;
  static constexpr std::size_t number_at =
      header_at + line_end_size * lines_before_title + title_and_label.size();
  char bytes[number_at + number_room + line_end_size * (1 + lines_after_title)];
  std::size_t number_end = number_at;
  std::size_t size = 0;  // through the header's last line end
};

// Puts `page_number` in the frame, digits and the line ends after them. Out
// of line: it runs only when the number gains a digit, and the conversion
// it holds would otherwise be copied into each caller.
[[gnu::noinline]] void set_page_number(PageFrame& frame, std::int64_t page_number) {
  char* const number = frame.bytes + PageFrame::number_at;
  char* const end = std::to_chars(number, number + number_room, page_number).ptr;
  frame.number_end = static_cast<std::size_t>(end - frame.bytes);
  frame.size = static_cast<std::size_t>(put_line_ends(end, 1 + lines_after_title) - frame.bytes);
}

// Moves the frame on to `page_number`, one more than the number it holds:
// the last digit goes up, as on a counter, and only a carry out of the first
// digit, or a number below 2, has all of them put in anew.
void advance_page_number(PageFrame& frame, std::int64_t page_number) {
  if (page_number > 1) {
    char* const first = frame.bytes + PageFrame::number_at;
    for (char* digit = frame.bytes + frame.number_end; digit != first;) {
      if (*--digit != '9') {
        ++*digit;
        return;
      }
      *digit = '0';
    }
  }
  set_page_number(frame, page_number);
}

// Every frame's bytes up to the page number, which never change: made at
// compile time, so that a frame starts as one copy of them.
constexpr PageFrame blank_frame = [] {
  PageFrame frame{};
  char* end =
      put_line_ends(frame.bytes, PageFrame::empty_slots + footer_lines + lines_before_title);
  std::copy(title_and_label.begin(), title_and_label.end(), end);
  return frame;
}();

PageFrame make_page_frame(std::int64_t page_number) {
  PageFrame frame = blank_frame;
  set_page_number(frame, page_number);
  return frame;
}

// Writes frame.bytes[from, to) after `empty_slots` empty lines; as many of
// those as the frame holds are part of the same piece.
void write_frame(TextOutput& output, const PageFrame& frame, int empty_slots, std::size_t from,
                 std::size_t to) {
  if (empty_slots > PageFrame::empty_slots) {
    textfile::write_line_feeds(output, empty_slots - PageFrame::empty_slots);
    empty_slots = PageFrame::empty_slots;
  }
  from -= PageFrame::line_end_size * static_cast<std::size_t>(empty_slots);
  textfile::write_input_text(output, {std::string_view(frame.bytes + from, to - from), true});
}

void write_header(TextOutput& output, const PageFrame& frame) {
  write_frame(output, frame, 0, PageFrame::header_at, frame.size);
}

// The empty slots and footer of one page and the header of the next.
void write_page_break(TextOutput& output, const PageFrame& frame, int empty_slots) {
  write_frame(output, frame, empty_slots, PageFrame::footer_at, frame.size);
}

// The empty slots and footer of the last page.
void write_footer(TextOutput& output, const PageFrame& frame, int empty_slots) {
  write_frame(output, frame, empty_slots, PageFrame::footer_at, PageFrame::header_at);
}

// Whether the line that `next`, which holds text, begins with is a page
// break: the input is always positioned at the start of a line.
bool at_page_break(const InputText& next) { return next.text.front() == form_feed; }

// How much of `text` belongs to the line it starts with: up to and
// including its LF, or all of it when the line runs on past `text`.
struct LinePart {
  std::size_t size;
  bool ends_line;
};

LinePart current_line_part(std::string_view text) {
  const std::size_t lf = text.find(line_feed);
  return lf != std::string_view::npos ? LinePart{lf + 1, true} : LinePart{text.size(), false};
}

// Copies the rest of a line that runs past the current block. A last line
// without an LF is ended with one, so its page keeps its full length.
void copy_rest_of_line(TextInput& input, TextOutput& output) {
  for (LinePart part{0, false}; !part.ends_line && !output.failed;) {
    const InputText next = textfile::peek_text(input);
    if (next.text.empty()) {
      textfile::write_char(output, line_feed);
      return;
    }
    part = current_line_part(next.text);
    textfile::write_input_text(output, {next.text.substr(0, part.size), next.disk_form});
    textfile::consume_text(input, part.size);
  }
}

// Passes over one line, however long, without writing it.
void skip_line(TextInput& input) {
  for (LinePart part{0, false}; !part.ends_line;) {
    const InputText next = textfile::peek_text(input);
    if (next.text.empty()) return;
    part = current_line_part(next.text);
    textfile::consume_text(input, part.size);
  }
}

// Copies up to `count` lines, one slot each, stopping before a page-break
// line or at the end of the input. The whole lines of a block go out as one
// run. Gives the number of lines copied.
int copy_lines(TextInput& input, TextOutput& output, int count) {
  int copied = 0;
  while (copied < count && !output.failed) {
    const InputText next = textfile::peek_text(input);
    if (next.text.empty() || at_page_break(next)) break;
    const textfile::LineScan run = textfile::scan_lines(next.text, count - copied, form_feed);
    if (run.lines == 0) {
      // The line at the start of the block runs on into the next one.
      copy_rest_of_line(input, output);
      ++copied;
      continue;
    }
    textfile::write_input_text(output, {next.text.substr(0, run.size), next.disk_form});
    textfile::consume_text(input, run.size);
    copied += run.lines;
  }
  return copied;
}

// Fills the body slots of one page with lines, and gives the number of
// slots left empty, which the frame after the body fills. A page-break line
// leaves every slot from its own to the last empty; it is then passed over,
// as is one that comes straight after a full body.
int write_body(TextInput& input, TextOutput& output, int lines_per_page) {
  const int copied = copy_lines(input, output, lines_per_page);
  if (output.failed) return 0;
  const InputText next = textfile::peek_text(input);
  if (!next.text.empty() && at_page_break(next)) skip_line(input);
  return lines_per_page - copied;
}

// The bytes that `text`, a block's worth at the start of the input, will
// take as pages: its text in disk form, a frame for every full page and
// every page break, and, at most, the empty slots of each page a break
// ends.
std::uint64_t pages_size_of_block(const InputText& text, int lines_per_page) {
  std::uint64_t lines = 0;
  std::uint64_t breaks = at_page_break(text) ? 1 : 0;
  const std::string_view rest = text.text;
  for (std::size_t lf = rest.find(line_feed); lf != std::string_view::npos;
       lf = rest.find(line_feed, lf + 1)) {
    ++lines;
    if (lf + 1 < rest.size() && rest[lf + 1] == form_feed) ++breaks;
  }
  const std::uint64_t printed = lines > breaks ? lines - breaks : 0;
  const std::uint64_t pages = printed / static_cast<std::uint64_t>(lines_per_page) + breaks + 1;
  const std::uint64_t empty_slots = breaks * static_cast<std::uint64_t>(lines_per_page);
  return rest.size() + (text.disk_form ? 0 : lines) +
         pages * (sizeof(PageFrame::bytes) - PageFrame::footer_at) +
         empty_slots * sizeof textfile::disk_line_end;
}

}  // namespace

std::uint64_t expected_pages_size(TextInput& input, int lines_per_page) {
  const std::int64_t size = textfile::input_file_size(input);
  if (size <= 0) return 0;
  const InputText first = textfile::peek_text(input);
  if (first.text.empty() || input.bytes_read == 0) return 0;
  // What the first block gives for each 1,024 bytes read, in whole numbers,
  // so that no floating point is needed; the block is at most a few MiB, so
  // this cannot overflow.
  const std::uint64_t per_kib =
      pages_size_of_block(first, lines_per_page) * 1024 / input.bytes_read + 1;
  const auto input_size = static_cast<std::uint64_t>(size);
  constexpr std::uint64_t most = UINT64_MAX / 2;
  if (input_size / 1024 >= most / per_kib) return most;
  const std::uint64_t expected = input_size / 1024 * per_kib + input_size % 1024 * per_kib / 1024;
  return expected + expected / 16;
}

void compose_pages(TextInput& input, TextOutput& output, int lines_per_page,
                   std::int64_t& page_number) {
  // Once a write has failed nothing more can reach the output, so no more
  // is read: an endless input must not keep the run going.
  const auto more_pages = [&] {
    return !output.failed && !textfile::peek_text(input).text.empty();
  };
  if (!more_pages()) return;
  PageFrame frame = make_page_frame(page_number);
  write_header(output, frame);
  for (;;) {
    const int empty_slots = write_body(input, output, lines_per_page);
    ++page_number;
    if (!more_pages()) {
      write_footer(output, frame, empty_slots);
      return;
    }
    advance_page_number(frame, page_number);
    write_page_break(output, frame, empty_slots);
  }
}

}  // namespace manual
