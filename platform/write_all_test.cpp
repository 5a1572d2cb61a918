#include "platform/write_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace textfile {
namespace {

// A call that writes at most the next of `counts` bytes at each call (the
// last count again once they run out), into `disk`; a count of 0 or below is
// given as the call's result, as a failed or empty write.
struct ShortWrites {
  std::vector<long> counts;
  std::string* disk;
  std::size_t call = 0;

  long operator()(const char* data, std::size_t size) {
    const long allowed = counts[std::min(call++, counts.size() - 1)];
    if (allowed <= 0) return allowed;
    const auto written = std::min(static_cast<std::size_t>(allowed), size);
    disk->append(data, written);
    return static_cast<long>(written);
  }
};

TEST(WriteAllTest, ShortWritesGoOnFromWhereTheyStopped) {
  const struct {
    const char* name;
    std::vector<long> counts;
    bool whole;
    std::size_t on_disk;
  } cases[] = {
      {"one write", {1000}, true, 26},
      {"a byte a call", {1}, true, 26},
      {"uneven pieces", {5, 1, 7, 3, 1000}, true, 26},
      {"a failure after a short write", {10, -1}, false, 10},
      {"a write that moves nothing", {4, 0}, false, 4},
  };
  const std::string text = "abcdefghijklmnopqrstuvwxyz";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string disk;
    EXPECT_EQ(write_all(text.data(), text.size(), ShortWrites{c.counts, &disk}), c.whole);
    EXPECT_EQ(disk, text.substr(0, c.on_disk));
  }
}

}  // namespace
}  // namespace textfile
