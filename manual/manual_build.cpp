#include "manual/manual_build.h"

#include <cstdint>

#include "manual/page_composer.h"
#include "textfile/text_file.h"

namespace manual {

int build_manual() {
  // The output is created, or emptied, before any input is opened. When it
  // cannot be opened there is nothing to build into, so no input is opened.
  auto output = textfile::open_text_output("kzf.doc");
  if (!output) return exit_failure;

  bool ok = true;
  std::int64_t page_number = 1;
  constexpr int lines_per_page = 56;
  for (const char* name : {"kzfdoc.raw", "kzfman.raw"}) {
    auto input = textfile::open_text_input(name);
    if (!input) {
      ok = false;
      continue;
    }
    compose_pages(*input, *output, lines_per_page, page_number);
    ok = textfile::close_text_file(*input) == 0 && ok;
  }
  ok = textfile::close_text_file(*output) == 0 && ok;
  return ok ? exit_success : exit_failure;
}

}  // namespace manual
