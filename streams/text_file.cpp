#include "streams/text_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/os_file.h"
#include "scans/text_scan.h"

namespace textfile {

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  std::swap(fd, other.fd);
  return *this;
}

// Only a handle that was never closed on purpose gets here, on a path that
// has already failed, so what its close says changes nothing.
FileHandle::~FileHandle() {
  if (fd >= 0) static_cast<void>(os_close(fd));
}

namespace {

// A held-back CR takes the first byte of the buffer, and a read needs room
// for one more.
constexpr std::size_t smallest_block_size = 2;

// Applies the byte rules to a block just read into buffer[0, size): cuts it
// at a Ctrl-Z, holds back a CR that ends it, and drops its CRs unless the
// block can stay in disk form. Gives the size of the text left. Each step
// is one pass at most: the disk-form check, which text with bare LFs fails
// within its first line, and the CR removal, which finds the Ctrl-Z too.
std::size_t apply_byte_rules(TextInput& input, std::size_t size) {
  char* const buffer = input.buffer.get();
  const bool ends_with_cr = buffer[size - 1] == carriage_return;
  if (is_disk_form({buffer, ends_with_cr ? size - 1 : size})) {
    // The common case, found in one pass: no Ctrl-Z and clean CR LF pairs.
    input.held_carriage_return = ends_with_cr;
    input.disk_form = true;
    return ends_with_cr ? size - 1 : size;
  }
  input.disk_form = false;
  const KeptText kept = remove_carriage_returns(buffer, ends_with_cr ? size - 1 : size);
  // A CR held back past the Ctrl-Z is not text.
  input.at_end = kept.cut;
  input.held_carriage_return = ends_with_cr && !kept.cut;
  return kept.size;
}

}  // namespace

bool fill_block(TextInput& input) {
  char* const buffer = input.buffer.get();
  input.begin = input.end = 0;
  while (!input.at_end && !input.failed) {
    const std::size_t start = input.held_carriage_return ? 1 : 0;
    if (input.held_carriage_return) buffer[0] = carriage_return;
    const std::ptrdiff_t count = os_read(input.file.fd, buffer + start, input.capacity - start);
    if (count > 0) input.bytes_read += static_cast<std::uint64_t>(count);
    // A CR still held back at the end of the input begins no pair, so it
    // is dropped like every other lone CR.
    if (count < 0) {
      input.failed = true;
    } else if (count == 0) {
      input.at_end = true;
    } else {
      input.end = apply_byte_rules(input, start + static_cast<std::size_t>(count));
      if (input.end > 0) return true;
    }
  }
  return false;
}

namespace {

void flush_buffer(TextOutput& output) {
  if (output.used > 0 && !output.failed &&
      !os_write_all(output.file.fd, output.buffer.get(), output.used)) {
    output.failed = true;
  }
  output.used = 0;
}

// Appends bytes that are already in their on-disk form.
void put_bytes(TextOutput& output, const char* data, std::size_t size) {
  if (output.failed) return;
  char* const buffer = output.buffer.get();
  const std::size_t room = output.capacity - output.used;
  if (size <= room) {
    std::memcpy(buffer + output.used, data, size);
    output.used += size;
    return;
  }
  std::memcpy(buffer + output.used, data, room);
  output.used = output.capacity;
  data += room;
  size -= room;
  flush_buffer(output);
  if (size >= output.capacity) {
    // Whole blocks go to the file straight from the caller's memory.
    if (!output.failed && !os_write_all(output.file.fd, data, size)) output.failed = true;
    return;
  }
  std::memcpy(buffer, data, size);
  output.used = size;
}

template <typename Stream, typename Open>
std::optional<Stream> open_stream(std::size_t block_size, Open open_file) {
  Stream stream;
  stream.capacity = std::max(block_size, smallest_block_size);
  stream.buffer.reset(static_cast<char*>(std::malloc(stream.capacity)));
  if (!stream.buffer) return std::nullopt;
  stream.file = FileHandle(open_file());
  if (stream.file.fd < 0) return std::nullopt;
  return stream;
}

template <typename Stream>
int close_stream(Stream& stream) {
  if (stream.file.fd < 0) return -1;
  const bool closed = os_close(std::exchange(stream.file.fd, -1));
  return closed && !stream.failed ? 0 : -1;
}

}  // namespace

std::optional<TextInput> open_text_input(const char* name, std::size_t block_size) {
  return open_stream<TextInput>(block_size, [name] { return os_open_read(name); });
}

std::optional<TextInput> open_text_input_file(const char* name, const InputLookUp& found,
                                              std::size_t block_size) {
  return open_stream<TextInput>(block_size,
                                [name, &found] { return os_open_file_read(name, found); });
}

std::optional<TextOutput> open_text_output(const char* name, std::size_t block_size) {
  return open_text_output(name, {}, block_size);
}

std::optional<TextOutput> open_text_output(const char* name, const KeptFiles& keep,
                                           std::size_t block_size) {
  return open_stream<TextOutput>(block_size, [name, &keep] { return os_open_write(name, keep); });
}

bool same_file(const TextInput& input, const TextOutput& output) {
  return os_same_file(input.file.fd, output.file.fd);
}

std::int64_t input_file_size(const TextInput& input) { return os_file_size(input.file.fd); }

void reserve_room(TextOutput& output, std::uint64_t size) {
  if (size == 0 || output.failed || size > UINT64_MAX - output.used) return;
  if (os_reserve(output.file.fd, output.used + size)) output.reserved = true;
}

void write_text(TextOutput& output, std::string_view text) {
  while (!text.empty() && !output.failed) {
    // Each character takes at most two bytes on disk, so this much fits.
    const std::size_t fits = (output.capacity - output.used) / 2;
    if (fits == 0) {
      flush_buffer(output);
      continue;
    }
    const std::string_view part = text.substr(0, fits);
    text.remove_prefix(part.size());
    output.used += expand_line_feeds(part, output.buffer.get() + output.used);
  }
}

void write_char(TextOutput& output, char c) {
  if (c == line_feed) {
    put_bytes(output, disk_line_end, sizeof disk_line_end);
  } else {
    put_bytes(output, &c, 1);
  }
}

void write_line_feeds(TextOutput& output, int count) {
  static constexpr auto line_ends = [] {
    std::array<char, 128> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      bytes[i] = carriage_return;
      bytes[i + 1] = line_feed;
    }
    return bytes;
  }();
  for (; count > 0; count -= static_cast<int>(line_ends.size() / 2)) {
    put_bytes(output, line_ends.data(),
              std::min(2 * static_cast<std::size_t>(count), line_ends.size()));
  }
}

void write_input_text(TextOutput& output, const InputText& text) {
  if (text.disk_form) {
    put_bytes(output, text.text.data(), text.text.size());
  } else {
    write_text(output, text.text);
  }
}

int close_text_file(TextInput& input) { return close_stream(input); }

int close_text_file(TextOutput& output) {
  if (output.file.fd >= 0) {
    flush_buffer(output);
    if (output.reserved) os_release_reserved(output.file.fd);
  }
  return close_stream(output);
}

}  // namespace textfile
