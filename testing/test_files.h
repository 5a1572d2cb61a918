// Helpers the tests share: a temporary directory and whole-file reads and
// writes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_files {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes. All of a process's directories are
// in one kzfmanual-test-* directory, which goes once the process has ended,
// however it ended.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// `count` copies of `text`.
std::string repeat(std::string_view text, std::size_t count);

}  // namespace test_files
