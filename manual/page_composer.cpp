#include "manual/page_composer.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <string_view>

#include "textfile/dos_text.h"
#include "textfile/text_scan.h"

namespace manual {

namespace {

using textfile::InputText;
using textfile::line_feed;
using textfile::TextInput;
using textfile::TextOutput;

constexpr char form_feed = '\f';

// The title in columns 1 to 14, spaces to column 71, and the label in
// columns 72 to 77, so the page number always starts in column 78.
constexpr std::string_view title_and_label =
    "VOQ KZF Manual"
    "                                                         "
    " Page ";
constexpr int lines_before_title = 2;
constexpr int lines_after_title = header_lines - lines_before_title - 1;
constexpr std::size_t number_room = 20;  // any 64-bit number, sign included

// Puts `count` line ends, as they stand on disk, at `out`.
char* put_line_ends(char* out, int count) {
  using textfile::disk_line_end;
  for (; count > 0; --count) {
    out = std::copy(std::begin(disk_line_end), std::end(disk_line_end), out);
  }
  return out;
}

// What stands between two pages' bodies, the footer of the one and the
// header of the next, in its on-disk form, CR LF line ends and all. All but
// the page number and what follows it is put together once, and each page
// sends its frame to the output in one piece: a page of nothing but empty
// lines costs little more than its bytes.
struct PageFrame {
  static constexpr std::size_t footer_size = sizeof textfile::disk_line_end * footer_lines;
  static constexpr std::size_t number_at =
      footer_size + sizeof textfile::disk_line_end * lines_before_title + title_and_label.size();
  char bytes[number_at + number_room + sizeof textfile::disk_line_end * (1 + lines_after_title)];
};

PageFrame make_page_frame() {
  PageFrame frame;
  char* end = put_line_ends(frame.bytes, footer_lines + lines_before_title);
  std::copy(title_and_label.begin(), title_and_label.end(), end);
  return frame;
}

// Writes the frame for page `page_number`, from `from` on.
void write_frame(TextOutput& output, PageFrame& frame, std::size_t from, std::int64_t page_number) {
  char* const number = frame.bytes + PageFrame::number_at;
  char* end = std::to_chars(number, number + number_room, page_number).ptr;
  end = put_line_ends(end, 1 + lines_after_title);
  textfile::write_input_text(
      output, {std::string_view(frame.bytes + from, end - frame.bytes - from), true});
}

void write_header(TextOutput& output, PageFrame& frame, std::int64_t page_number) {
  write_frame(output, frame, PageFrame::footer_size, page_number);
}

// The footer of one page and the header of the next, page `page_number`.
void write_page_break(TextOutput& output, PageFrame& frame, std::int64_t page_number) {
  write_frame(output, frame, 0, page_number);
}

// The last page's footer: the frame's first bytes.
void write_footer(TextOutput& output, const PageFrame& frame) {
  textfile::write_input_text(output, {std::string_view(frame.bytes, PageFrame::footer_size), true});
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

// Fills the body slots of one page. A page-break line blanks every slot from
// its own to the last; it is then passed over, as is one that comes straight
// after a full body.
void write_body(TextInput& input, TextOutput& output, int lines_per_page) {
  const int copied = copy_lines(input, output, lines_per_page);
  textfile::write_line_feeds(output, lines_per_page - copied);
  if (output.failed) return;
  const InputText next = textfile::peek_text(input);
  if (!next.text.empty() && at_page_break(next)) skip_line(input);
}

}  // namespace

void compose_pages(TextInput& input, TextOutput& output, int lines_per_page,
                   std::int64_t& page_number) {
  // Once a write has failed nothing more can reach the output, so no more
  // is read: an endless input must not keep the run going.
  const auto more_pages = [&] {
    return !output.failed && !textfile::peek_text(input).text.empty();
  };
  if (!more_pages()) return;
  PageFrame frame = make_page_frame();
  write_header(output, frame, page_number);
  for (;;) {
    write_body(input, output, lines_per_page);
    ++page_number;
    if (!more_pages()) break;
    write_page_break(output, frame, page_number);
  }
  write_footer(output, frame);
}

}  // namespace manual
