#include "manual/manual_build.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "manual/page_composer.h"
#include "platform/os_file.h"
#include "streams/text_file.h"

namespace manual {

namespace {

using textfile::InputKind;
using textfile::TextInput;

constexpr const char* inputs[] = {"kzfdoc.raw", "kzfman.raw"};
constexpr std::size_t input_count = sizeof inputs / sizeof inputs[0];

// Whether the inputs that are files are opened before kzf.doc is touched:
// only where their blocks fit in memory together.
constexpr bool inputs_opened_first = textfile::input_blocks_at_once >= int{input_count};

// Opens an input that the look-up found to be a file and reads its first
// block, so that one which cannot be opened or read is told while the old
// manual is still whole. Gives nothing when either fails.
std::optional<TextInput> open_and_read_first_block(const char* name,
                                                   const textfile::InputLookUp& found) {
  auto input = textfile::open_text_input_file(name, found);
  if (!input) return std::nullopt;
  static_cast<void>(textfile::peek_text(*input));
  if (input->failed) return std::nullopt;
  return input;
}

// Looks every input up and opens each that is a file, into `opened`. A
// run that cannot find, open or read an input cannot build the manual, so
// it ends before kzf.doc is touched: an old manual is not lost to it. Each
// input that is a file is opened, and its first block read, only once every
// input has been looked up, and its open is held to the file the look-up
// found: the run reads the very files it found, or none. A FIFO or a device
// is only looked up: its open may wait for a writer, which is to see
// kzf.doc made first, so it is opened in its turn. Gives false when the run
// cannot be done.
bool open_inputs_first(std::optional<TextInput> (&opened)[input_count]) {
  textfile::InputLookUp found[input_count] = {};
  for (std::size_t i = 0; i < input_count; ++i) {
    found[i] = textfile::os_look_up_input(inputs[i]);
    if (found[i].kind == InputKind::unusable) return false;
  }
  for (std::size_t i = 0; i < input_count; ++i) {
    if (!inputs_opened_first || found[i].kind != InputKind::file) continue;
    opened[i] = open_and_read_first_block(inputs[i], found[i]);
    if (!opened[i]) return false;
  }
  return true;
}

}  // namespace

int build_manual() {
  textfile::os_report_faults_as_errors();
  std::optional<TextInput> opened[input_count];
  if (!open_inputs_first(opened)) return exit_failure;

  // An input is never written. Two guards keep that rule, both here:
  // - the output is refused, and left untouched, when it already is one of
  //   the inputs, under any name or link or as one already open, whatever
  //   its name leads to by now; that is checked before it is emptied, which
  //   would destroy the input;
  // - an input opened after the output is not read when it has come to be
  //   the output since, as a name put in a FIFO's place that leads to it;
  //   it would feed the manual back into itself.
  // When the output cannot be opened there is nothing to build into.
  int open_inputs[input_count];
  for (std::size_t i = 0; i < input_count; ++i) {
    open_inputs[i] = opened[i] ? opened[i]->file.fd : -1;
  }
  auto output = textfile::open_text_output("kzf.doc", {inputs, open_inputs});
  if (!output) return exit_failure;

  bool ok = true;
  std::int64_t page_number = 1;
  constexpr int lines_per_page = full_page_body_lines;
  for (std::size_t i = 0; i < input_count; ++i) {
    if (output->failed) break;  // nothing more can reach the manual
    auto input = inputs_opened_first && opened[i] ? std::move(opened[i])
                                                  : textfile::open_text_input(inputs[i]);
    if (!input || textfile::same_file(*input, *output)) {
      ok = false;
      continue;
    }
    if constexpr (textfile::os_can_reserve) {
      textfile::reserve_room(*output, expected_pages_size(*input, lines_per_page));
    }
    compose_pages(*input, *output, lines_per_page, page_number);
    ok = textfile::close_text_file(*input) == 0 && ok;
  }
  ok = textfile::close_text_file(*output) == 0 && ok;
  return ok ? exit_success : exit_failure;
}

}  // namespace manual
