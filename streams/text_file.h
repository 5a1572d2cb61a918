// DOS text file streams. On input, CR bytes vanish wherever they stand and a
// Ctrl-Z ends the file; on output, every LF becomes CR LF. Every other byte,
// NUL included, passes unchanged in both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "platform/os_file.h"
#include "scans/dos_text.h"

namespace textfile {

// I/O block sizes, a build setting that the build defines for every
// platform (CMakeLists.txt): an input block that stays in the processor's
// second-level cache while it is scanned and copied, and an output block
// large enough for few writes; smaller for DOS, whose program, data and
// stack share one 64 KiB segment.
#if !defined(KZF_INPUT_BLOCK_SIZE) || !defined(KZF_OUTPUT_BLOCK_SIZE)
#error "the build defines KZF_INPUT_BLOCK_SIZE and KZF_OUTPUT_BLOCK_SIZE"
#endif
inline constexpr std::size_t default_input_block_size = KZF_INPUT_BLOCK_SIZE;
inline constexpr std::size_t default_output_block_size = KZF_OUTPUT_BLOCK_SIZE;

// How many input streams, each with its block, the program may hold open at
// once, a build setting as well: both inputs where memory allows; one on
// DOS, whose heap has room for one input block beside the output's.
#if !defined(KZF_INPUT_BLOCKS_AT_ONCE)
#error "the build defines KZF_INPUT_BLOCKS_AT_ONCE"
#endif
inline constexpr int input_blocks_at_once = KZF_INPUT_BLOCKS_AT_ONCE;

// Owns one open descriptor and closes it on destruction; an explicit close
// takes the descriptor out first by setting `fd` to -1.
struct FileHandle {
  int fd = -1;

  FileHandle() = default;
  explicit FileHandle(int descriptor) : fd(descriptor) {}
  FileHandle(FileHandle&& other) noexcept : fd(other.fd) { other.fd = -1; }
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();
};

// A stream's buffer. It comes from malloc, which reports a lack of memory by
// its result, where operator new would throw.
struct BufferDeleter {
  void operator()(char* data) const noexcept { std::free(data); }
};
using Buffer = std::unique_ptr<char[], BufferDeleter>;

struct TextInput {
  FileHandle file;
  Buffer buffer;
  std::size_t capacity = 0;
  std::size_t begin = 0;  // unread text is buffer[begin, end)
  std::size_t end = 0;
  std::uint64_t bytes_read = 0;  // from the file, before the byte rules
  // The unread text still holds its CR LF pairs, and no other CR: every CR
  // in it is directly followed by an LF and every LF directly preceded by a
  // CR. Otherwise its CRs have been dropped.
  bool disk_form = false;
  // A CR that closed the last block, kept back until the next byte shows
  // whether it begins a CR LF pair.
  bool held_carriage_return = false;
  bool at_end = false;  // the end of the file or a Ctrl-Z has been met
  bool failed = false;  // a read failed
};

struct TextOutput {
  FileHandle file;
  Buffer buffer;  // bytes as they go to disk
  std::size_t capacity = 0;
  std::size_t used = 0;
  // A write failed. The stream then writes nothing more, so the file keeps
  // exactly what was written before the failure.
  bool failed = false;
  bool reserved = false;  // room was set aside past the file's end
};

// Unread text of an input stream's current block, as `peek_text` hands it out.
struct InputText {
  std::string_view text;   // empty only at the end of the input
  bool disk_form = false;  // as TextInput::disk_form
};

// Open a stream, or give nothing when the file cannot be opened or there is
// no memory for the buffer; the buffer is taken first, so a file is never
// emptied for a stream that cannot be made. An output file that already
// exists is left untouched, and no stream made, where os_open_write refuses
// it (os_file.h states the rules).
std::optional<TextInput> open_text_input(const char* name,
                                         std::size_t block_size = default_input_block_size);
// As open_text_input, for the regular file a look-up found, whose open never
// waits: gives nothing when `name` leads to anything else by now.
std::optional<TextInput> open_text_input_file(const char* name, const InputLookUp& found,
                                              std::size_t block_size = default_input_block_size);
std::optional<TextOutput> open_text_output(const char* name,
                                           std::size_t block_size = default_output_block_size);
std::optional<TextOutput> open_text_output(const char* name, const KeptFiles& keep,
                                           std::size_t block_size = default_output_block_size);

// Whether the two streams are open on the same file.
bool same_file(const TextInput& input, const TextOutput& output);

// The size of the input's file, or -1 when it is not a regular file, whose
// size would tell nothing of what it gives.
std::int64_t input_file_size(const TextInput& input);

// Sets aside room on disk in `output`'s file for `size` bytes more than the
// stream holds so far. The file's size stays what has been written, and its
// close gives back what is left over. Where room cannot be set aside, or
// `size` is 0, nothing changes.
void reserve_room(TextOutput& output, std::uint64_t size);

// Reads blocks until one leaves some text after the byte rules are applied.
// Gives false at the end of the input or after a failed read.
bool fill_block(TextInput& input);

// Gives the unread text of the current block, reading the next block when it
// is used up. Empty at the end of the input, and after a failed read. Inline,
// as the composer asks for it several times for every page.
inline InputText peek_text(TextInput& input) {
  if (input.begin == input.end && !fill_block(input)) return {};
  return {std::string_view(input.buffer.get() + input.begin, input.end - input.begin),
          input.disk_form};
}

// Marks the first `count` bytes of what `peek_text` gave as read.
inline void consume_text(TextInput& input, std::size_t count) { input.begin += count; }

// Writes characters, each LF as CR LF. A NUL is a character like any other.
void write_text(TextOutput& output, std::string_view text);
void write_char(TextOutput& output, char c);
// Writes `count` LFs, as many calls of write_char would.
void write_line_feeds(TextOutput& output, int count);

// Writes text taken from an input stream. Text still in disk form passes
// straight through; other text is translated like `write_text`.
void write_input_text(TextOutput& output, const InputText& text);

// Closes the file. Gives 0, or -1 when anything went wrong on the stream at
// any time: a failed read, a failed write (the last buffered bytes included)
// or a failed close. The stream is closed either way, and an output's room
// set aside and not written is given back first.
[[nodiscard]] int close_text_file(TextInput& input);
[[nodiscard]] int close_text_file(TextOutput& output);

}  // namespace textfile
