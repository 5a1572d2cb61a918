#include "manual/manual_build.h"

#include <cstdint>

#include "manual/page_composer.h"
#include "textfile/os_file.h"
#include "textfile/text_file.h"

namespace manual {

int build_manual() {
  textfile::os_report_faults_as_errors();
  static constexpr const char* inputs[] = {"kzfdoc.raw", "kzfman.raw"};

  // A run that cannot find or read an input cannot build the manual, so it
  // ends before kzf.doc is touched: an old manual is not lost to it. The
  // inputs are only looked up here; they are opened, as ever, after kzf.doc.
  for (const char* name : inputs) {
    if (!textfile::os_may_read(name)) return exit_failure;
  }

  // An input is never written. Two guards keep that rule, both here:
  // - the output is refused, and left untouched, when it already is one of
  //   the inputs under any name or link; that is checked before it is
  //   emptied, which would destroy the input;
  // - an input is not read when it has come to be the output since, as a
  //   link that led nowhere until the output was created through it; it
  //   would feed the manual back into itself.
  // The output is created, or emptied, before any input is opened. When it
  // cannot be opened there is nothing to build into, so no input is opened.
  auto output = textfile::open_text_output("kzf.doc", inputs);
  if (!output) return exit_failure;

  bool ok = true;
  std::int64_t page_number = 1;
  constexpr int lines_per_page = full_page_body_lines;
  for (const char* name : inputs) {
    if (output->failed) break;  // nothing more can reach the manual
    auto input = textfile::open_text_input(name);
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
