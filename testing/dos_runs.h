// What the tests of the DOS build share: the inputs they run it on, the
// loaders they run it through, and what the machine leaves behind.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testing/run_kzfmanual.h"
#include "testing/test_files.h"

namespace dos_runs {

inline constexpr const char* first_raw = "A line of the first input\r\n\f\r\nand one more\r\n";
inline constexpr const char* second_raw = "The second input\r\n";

inline void write_inputs(const test_files::TempDir& dir, const std::string& first,
                         const std::string& second) {
  test_files::write_file(dir / "kzfdoc.raw", first);
  test_files::write_file(dir / "kzfman.raw", second);
}

inline void expect_inputs(const test_files::TempDir& dir, const std::string& first,
                          const std::string& second) {
  EXPECT_EQ(test_files::read_file(dir / "kzfdoc.raw"), first);
  EXPECT_EQ(test_files::read_file(dir / "kzfman.raw"), second);
}

// A file's bytes as read back after a run, or nothing when it is missing.
inline std::optional<std::string> file_after_run(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  return test_files::read_file(path);
}

// What the machine wrote to its serial port: "started" just before the
// program runs, "ended" once the shell has gone on after it.
inline std::string serial_log(const test_files::TempDir& dir) {
  return std::filesystem::exists(dir / ".serial") ? test_files::read_file(dir / ".serial")
                                                  : std::string();
}

// The loader `source`, assembled into `loaders` as `name` with the given
// definitions, or an empty name when nasm fails. The loaders include what
// they share from beside them (testing/run_program.inc). A test that
// assembles one needs Need::dos_loaders.
inline std::string assembled_loader(const test_files::TempDir& loaders, const char* source,
                                    const char* name, const std::string& definitions) {
  using run_kzfmanual::quoted;
  const std::string loader = (loaders.path() / name).string();
  const std::string include =
      std::filesystem::path(KZFMANUAL_BREAK_RUNNER_SOURCE).parent_path().string() + "/";
  const int status =
      run_kzfmanual::run_in(loaders, "nasm -f bin -I " + quoted(include) + " " + definitions +
                                         " -o " + quoted(loader) + " " + quoted(source));
  return status == 0 ? loader : std::string();
}

// The loader of testing/break_at_call.asm, as assembled_loader gives it.
inline std::string break_loader(const test_files::TempDir& loaders,
                                const std::string& definitions) {
  return assembled_loader(loaders, KZFMANUAL_BREAK_RUNNER_SOURCE, "BREAK.COM", definitions);
}

}  // namespace dos_runs
