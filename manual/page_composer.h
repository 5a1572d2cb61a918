// Lays the lines of one raw text out as pages of the manual.
#pragma once

#include <cstdint>
#include <string_view>

#include "streams/text_file.h"

namespace manual {

// A page of the manual: a header of two empty lines, the title line and two
// more empty lines; the body; and a footer of five empty lines.
inline constexpr int header_lines = 5;
inline constexpr int footer_lines = 5;
inline constexpr int page_lines = 66;
// The body slots that fill a page to its 66 lines.
inline constexpr int full_page_body_lines = page_lines - header_lines - footer_lines;
// The header's third line is the title: the title in columns 1 to 14,
// spaces to column 71, and the label in columns 72 to 77, so the page number
// always starts in column 78.
inline constexpr int title_line_index = 2;
inline constexpr std::string_view title_and_label =
    "VOQ KZF Manual"
    "                                                         "
    " Page ";

// Copies the lines of `input` to `output` as pages of `lines_per_page` body
// slots (at least 1), each page framed by a header that carries
// `page_number` and a footer of blank lines. A line that begins with a form
// feed never prints: it ends the page early. `page_number` is advanced by one
// for each page written, so a second call continues the numbering. An empty
// input writes nothing. Once a write to `output` has failed, nothing more is
// read from `input`.
void compose_pages(textfile::TextInput& input, textfile::TextOutput& output, int lines_per_page,
                   std::int64_t& page_number);

// About how many bytes the pages of `input` will take, judged from its first
// block, which this reads, and the size of its file, with a sixteenth more
// for text that changes further in. Gives 0 when the input is not a regular
// file, is empty, or gives no text.
std::uint64_t expected_pages_size(textfile::TextInput& input, int lines_per_page);

}  // namespace manual
