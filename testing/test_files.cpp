#include "testing/test_files.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace test_files {

namespace {

// A fresh directory `prefix` followed by a random number, under `base`.
std::filesystem::path fresh_directory(const std::filesystem::path& base,
                                      const std::string& prefix) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / (prefix + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
  throw std::runtime_error("cannot make a temporary directory");
}

// Removes `directory` with everything in it once this process has ended,
// however it ends: by exit, a crash, an abort or any signal, SIGKILL too.
// A shell of its own waits for the end of a pipe whose other end only this
// process holds (no program it runs inherits it), which closes with this
// process. That shell is left by the one that starts it, so that it is no
// child of this process, and a test runner that ends this process and its
// children, or its process group, leaves it alone.
void remove_when_this_process_ends(const std::filesystem::path& directory) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 3);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  static constexpr char script[] =
      "{ cat >/dev/null; chmod -R u+rwx -- \"$1\"; rm -rf -- \"$1\"; } "
      "<&3 3<&- >/dev/null 2>&1 &";
  const std::string path = directory.string();
  char* const argv[] = {const_cast<char*>("sh"),         const_cast<char*>("-c"),
                        const_cast<char*>(script),       const_cast<char*>("sh"),
                        const_cast<char*>(path.c_str()), nullptr};
  // In a session of its own, so that no signal sent to this process's group
  // reaches it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t starter = -1;
  const int spawned = posix_spawn(&starter, "/bin/sh", &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  int status = 0;
  if (spawned != 0 || waitpid(starter, &status, 0) != starter || status != 0) {
    close(ends[1]);
    throw std::runtime_error("cannot start the remover of " + path);
  }
  // ends[1] stays open, unwritten, for as long as this process lives.
}

// The directory that holds this process's temporary directories, made on
// first use.
const std::filesystem::path& process_directory() {
  static const std::filesystem::path directory = [] {
    auto made = fresh_directory(std::filesystem::temp_directory_path(), "kzfmanual-test-");
    remove_when_this_process_ends(made);
    return made;
  }();
  return directory;
}

}  // namespace

TempDir::TempDir() : path_(fresh_directory(process_directory(), "")) {}

TempDir::~TempDir() {
  std::error_code ignored;
  // A test may leave a read-only file or directory behind; make it removable.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    if (!entry.is_symlink()) {
      std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string repeat(std::string_view text, std::size_t count) {
  std::string result;
  result.reserve(text.size() * count);
  for (std::size_t i = 0; i < count; ++i) result += text;
  return result;
}

}  // namespace test_files
