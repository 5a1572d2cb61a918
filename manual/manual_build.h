// Builds the paginated manual "kzf.doc" from "kzfdoc.raw" and "kzfman.raw"
// in the current directory.
#pragma once

namespace manual {

inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 255;

// Runs the whole build and gives the process exit status: `exit_success`
// only when every open, read, write and close succeeded.
int build_manual();

}  // namespace manual
