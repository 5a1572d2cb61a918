/*
 * Runs the streams over real files in a temporary directory and compares the bytes that come out,
 * what the opens accept or refuse, and what the closes report. Output waits in the stream's
 * buffer, so a test closes the stream before it reads the file back. The copy cases and one of the
 * write tests repeat over a list of block sizes, because CR pairs, Ctrl-Z and flushes behave
 * differently at a block's edge. Failures come from the system itself: a directory that cannot be
 * read, /dev/full, and a file-size limit set in a child process.
 */
#include "streams/text_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os_file.h"
#include "testing/test_files.h"

namespace textfile {
namespace {

using namespace std::string_literals;
using test_files::read_file;
using test_files::repeat;
using test_files::TempDir;
using test_files::write_file;

// Small blocks put every byte of the short cases on a block boundary.
const std::size_t block_sizes[] = {2, 3, 4, 5, 7, 16, 511, 512, default_input_block_size};

TEST(PeekTextTest, GivesNothingAgainAndAgainAtTheEnd) {
  TempDir dir;
  write_file(dir / "in.raw", "line\r\n\x1Amore\r\n");
  auto input = open_text_input((dir / "in.raw").c_str());
  ASSERT_TRUE(input);
  const InputText text = peek_text(*input);
  // Either form is right here. The Ctrl-Z costs a block its disk form only when both share that
  // block, so the expected text follows the flag.
  ASSERT_EQ(text.text, text.disk_form ? "line\r\n" : "line\n");
  consume_text(*input, text.text.size());
  // With the text consumed, begin equals end, so each peek calls fill_block again. Once at_end is
  // set its loop does not run, and "more" is never handed out.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(peek_text(*input).text.empty());
  EXPECT_EQ(close_text_file(*input), 0);
}

TEST(PeekTextTest, ReadFailureEndsInputAndFailsTheClose) {
  TempDir dir;
  // A directory opens for reading here, but every read of it fails.
  std::filesystem::create_directory(dir / "in.raw");
  auto input = open_text_input((dir / "in.raw").c_str());
  ASSERT_TRUE(input);
  // The first peek meets the failed read and sets `failed`; the second finds it set and does not
  // read again. The same flag makes the close give -1.
  EXPECT_TRUE(peek_text(*input).text.empty());
  EXPECT_TRUE(peek_text(*input).text.empty());
  EXPECT_EQ(close_text_file(*input), -1);
}

TEST(OpenTextInputTest, MissingFileGivesNoStream) {
  TempDir dir;
  EXPECT_FALSE(open_text_input((dir / "missing.raw").c_str()));
}

TEST(PeekTextTest, CleanCrLfTextStaysInDiskForm) {
  TempDir dir;
  write_file(dir / "clean.raw", "one\r\ntwo\r\n");
  // One bare LF is enough to take the whole block out of disk form, so the CR of the clean first
  // line goes too.
  write_file(dir / "mixed.raw", "one\r\ntwo\n");
  auto clean = open_text_input((dir / "clean.raw").c_str());
  auto mixed = open_text_input((dir / "mixed.raw").c_str());
  ASSERT_TRUE(clean && mixed);
  const InputText clean_text = peek_text(*clean);
  EXPECT_TRUE(clean_text.disk_form);
  EXPECT_EQ(clean_text.text, "one\r\ntwo\r\n");
  const InputText mixed_text = peek_text(*mixed);
  EXPECT_FALSE(mixed_text.disk_form);
  EXPECT_EQ(mixed_text.text, "one\ntwo\n");
}

// Copies a whole input to an output through the block interface, the way
// the page composer does.
std::string copy_through(std::string_view bytes, std::size_t block_size) {
  TempDir dir;
  write_file(dir / "in.raw", bytes);
  auto input = open_text_input((dir / "in.raw").c_str(), block_size);
  auto output = open_text_output((dir / "out.doc").c_str(), block_size);
  // GoogleTest's ASSERT macros return without a value and cannot stand in a function that gives a
  // string, hence the plain check that follows.
  EXPECT_TRUE(input && output);
  if (!input || !output) return {};
  // The text is a view into the input's own buffer, which the next peek may refill, so it has to
  // be written before the loop peeks again.
  for (InputText text = peek_text(*input); !text.text.empty(); text = peek_text(*input)) {
    write_input_text(*output, text);
    consume_text(*input, text.text.size());
  }
  EXPECT_EQ(close_text_file(*input), 0);
  EXPECT_EQ(close_text_file(*output), 0);
  return read_file(dir / "out.doc");
}

struct CopyCase {
  const char* name;
  std::string in;
  std::string out;
};

// GoogleTest finds this by the argument's namespace and prints the case's name in its messages in
// place of the raw bytes.
void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

// Each `out` must hold at every block size. In CtrlZ with blocks of 5, the first read ends in a
// CR, which is held back, and gives "a\r\nb"; the next block is that CR, the Ctrl-Z and three
// bytes more, of which nothing is kept, so the input ends. The literal is split there because
// "\x1Ac" would be read as one hex escape. Cases with a NUL need the `s` suffix, as a plain
// literal would end at the NUL.
const CopyCase copy_cases[] = {
    {"CrLf", "a\r\nbc\r\n\r\n", "a\r\nbc\r\n\r\n"},
    {"BareLf", "a\nbc\n\n", "a\r\nbc\r\n\r\n"},
    {"Mixed", "a\r\nb\nc\rd\r\n\r\r\n", "a\r\nb\r\ncd\r\n\r\n"},
    {"CrCrLf", "a\r\r\nb\r\n", "a\r\nb\r\n"},
    // Runs of CRs of every length, also across and at the ends of blocks.
    {"RunsOfCrs", "\r\r\ra\r\r\r\r\rb\r\r\n\r\r\r\r\r\r\r\r\r\rc\r\r\r", "ab\r\nc"},
    {"OnlyCrs", std::string(5000, '\r'), ""},
    {"LoneCrAtEnd", "a\r\nb\r", "a\r\nb"},
    {"CtrlZ",
     "a\r\nb\r\x1A"
     "c\r\n",
     "a\r\nb"},
    {"CrDroppedAnywhere", "a\rb\r\r\n\rc\n", "ab\r\nc\r\n"},
    {"CrOnlyLineEndsMakeOneLine", "one\rtwo\rthree\r", "onetwothree"},
    {"Empty", "", ""},
    {"CtrlZEndsInput", "one\r\ntw\x1Ao\r\nthree\r\n", "one\r\ntw"},
    {"CtrlZFirst", "\032one\r\n", ""},
    {"CtrlZAfterLf", "ab\r\n\x1A\r\n", "ab\r\n"},
    {"FinalLineWithoutLf", "one\ntwo", "one\r\ntwo"},
    {"Nul", "a\0\r\n\0"s, "a\0\r\n\0"s},
    {"NulLines", "a\0b\r\n\0\n"s, "a\0b\r\n\0\r\n"s},
    {"FormFeedIsACharacter", "\fbreak\r\na\fb\n", "\fbreak\r\na\fb\r\n"},
    {"CrsInsideALongLine", repeat("x\r", 600) + "\n", std::string(600, 'x') + "\r\n"},
    {"ManyLines", repeat("line\r\n", 5000) + repeat("line\n", 5000), repeat("line\r\n", 10000)},
};

class CopyThrough : public ::testing::TestWithParam<std::tuple<CopyCase, std::size_t>> {};

// At block size 2, "a\r\nbc" is read as "a\r", which gives "a" and holds the CR; then the CR goes
// to the front and one byte is read, giving "\r\n"; then "bc" follows.
TEST_P(CopyThrough, AppliesTheByteRules) {
  const auto& [c, block_size] = GetParam();
  EXPECT_EQ(copy_through(c.in, block_size), c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyThrough,
                         ::testing::Combine(::testing::ValuesIn(copy_cases),
                                            ::testing::ValuesIn(block_sizes)),
                         [](const auto& info) {
                           // Test names must be unique and made of letters, digits and
                           // underscores. A default input block equal to another size in the list
                           // would give two tests the same name.
                           return std::string(std::get<0>(info.param).name) + "_Block" +
                                  std::to_string(std::get<1>(info.param));
                         });

// `write` is a plain function pointer, so only lambdas without captures can be passed.
std::string write_and_read(std::size_t block_size, void (*write)(TextOutput&)) {
  TempDir dir;
  auto output = open_text_output((dir / "out.doc").c_str(), block_size);
  EXPECT_TRUE(output);
  if (!output) return {};
  write(*output);
  EXPECT_EQ(close_text_file(*output), 0);
  return read_file(dir / "out.doc");
}

TEST(WriteTest, TranslatesOnlyLineFeeds) {
  for (const std::size_t block_size : block_sizes) {
    SCOPED_TRACE(block_size);
    EXPECT_EQ(write_and_read(block_size,
                             [](TextOutput& out) {
                               // With a block of 3, 'a' takes one byte and the LF two; no
                               // character is then sure to fit, so the buffer is flushed before
                               // 'b'.
                               write_text(out, "a\nb\n");
                               // Output does not look for pairs: the CR passes as it is and the LF
                               // still becomes CR LF, which gives "\r\r\n".
                               write_text(out, "\r\n");
                               // Without the `s`, the view would stop at the NUL and only "c"
                               // would be written.
                               write_text(out, "c\0d\x1A"s);
                               write_text(out, "");
                               write_char(out, '\n');
                               write_char(out, '\r');
                               write_char(out, '\0');
                               write_char(out, 'e');
                             }),
              "a\r\nb\r\n\r\r\nc\0d\x1A\r\n\r\0e"s);
  }
}

TEST(WriteTest, GrowsByOneByteForEachLineFeed) {
  // The 330003 characters hold 30000 LFs and become 360003 bytes. In a block of 64, the first 58
  // characters fill 63 bytes; the one byte left cannot take a possible CR LF, so the block is
  // flushed short of full.
  const std::string text = repeat("0123456789\n", 30000) + "end";
  for (const std::size_t block_size : {std::size_t{64}, default_input_block_size}) {
    TempDir dir;
    auto output = open_text_output((dir / "out.doc").c_str(), block_size);
    ASSERT_TRUE(output);
    write_text(*output, text);
    ASSERT_EQ(close_text_file(*output), 0);
    EXPECT_EQ(read_file(dir / "out.doc"), repeat("0123456789\r\n", 30000) + "end");
  }
}

TEST(WriteTest, NewFileIsEmptyWithoutAnEndMark) {
  EXPECT_EQ(write_and_read(default_input_block_size, [](TextOutput&) {}), "");
}

TEST(OpenTextOutputTest, EmptiesAnExistingFile) {
  TempDir dir;
  // The old content is longer than the new, so a file that was overwritten but not emptied would
  // show a leftover tail.
  write_file(dir / "out.doc", "old content\r\n");
  auto output = open_text_output((dir / "out.doc").c_str());
  ASSERT_TRUE(output);
  write_text(*output, "new\n");
  ASSERT_EQ(close_text_file(*output), 0);
  EXPECT_EQ(read_file(dir / "out.doc"), "new\r\n");
}

TEST(OpenTextOutputTest, RefusesReadOnlyFileAndLeavesItUntouched) {
  namespace fs = std::filesystem;
  TempDir dir;
  const auto path = dir / "out.doc";
  write_file(path, "keep me\r\n");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Taken after the permissions are set and before the open, so that a refused open that still
  // touched the file shows in its time.
  const auto written = fs::last_write_time(path);
  EXPECT_FALSE(open_text_output(path.c_str()));
  EXPECT_EQ(read_file(path), "keep me\r\n");
  EXPECT_EQ(fs::last_write_time(path), written);
  EXPECT_EQ(fs::status(path).permissions(),
            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

TEST(OpenTextOutputTest, AcceptsFileWithAnyWriteBit) {
  namespace fs = std::filesystem;
  TempDir dir;
  const auto path = dir / "out.doc";
  write_file(path, "old\r\n");
  fs::permissions(path, fs::perms::owner_write);
  auto output = open_text_output(path.c_str());
  ASSERT_TRUE(output);
  EXPECT_EQ(close_text_file(*output), 0);
  // The file had only its write bit, so the owner needs the read bit before the content can be
  // checked.
  fs::permissions(path, fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(read_file(path), "");
}

TEST(OpenTextOutputTest, CreatesTheMissingTargetOfASymbolicLink) {
  TempDir dir;
  std::filesystem::create_directory(dir / "elsewhere");
  // The link's target does not exist yet, only its directory. The open must create the file there
  // and leave the link a link.
  std::filesystem::create_symlink(dir / "elsewhere" / "out.doc", dir / "out.doc");
  auto output = open_text_output((dir / "out.doc").c_str());
  ASSERT_TRUE(output);
  write_text(*output, "through the link\n");
  ASSERT_EQ(close_text_file(*output), 0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "out.doc"));
  EXPECT_EQ(read_file(dir / "elsewhere" / "out.doc"), "through the link\r\n");
}

TEST(OpenTextOutputTest, RefusesDirectory) {
  TempDir dir;
  std::filesystem::create_directory(dir / "out.doc");
  EXPECT_FALSE(open_text_output((dir / "out.doc").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out.doc"));
}

TEST(CloseTextFileTest, FailedWriteFailsTheClose) {
  TempDir dir;
  std::filesystem::create_symlink("/dev/full", dir / "out.doc");
  auto output = open_text_output((dir / "out.doc").c_str(), 16);
  ASSERT_TRUE(output);
  // /dev/full fails every write for lack of space. The buffer takes 15 characters of the first
  // line, then the flush fails and the loop stops, so the stream is already marked before the
  // close.
  write_text(*output, repeat("more than a block\n", 4));
  EXPECT_TRUE(output->failed);
  write_text(*output, "later text\n");
  EXPECT_EQ(close_text_file(*output), -1);
}

TEST(CloseTextFileTest, FailedFinalFlushFailsTheClose) {
  TempDir dir;
  std::filesystem::create_symlink("/dev/full", dir / "out.doc");
  auto output = open_text_output((dir / "out.doc").c_str());
  ASSERT_TRUE(output);
  write_text(*output, "fits in the buffer\n");
  // Nothing has reached the file yet; the first write is the flush inside the close, and its
  // failure must still be reported.
  EXPECT_FALSE(output->failed);
  EXPECT_EQ(close_text_file(*output), -1);
}

// Writes text in disk form that passes an output block of 16 bytes to a file
// that may hold `limit` bytes, in a child process, as a file-size limit
// holds for a whole process: the block fills and is written, and the rest,
// which is more than a block, goes to the file straight from the caller's
// memory, where the limit fails it. Nothing is left buffered for the close.
// Gives the child's status: 1 for a stream marked failed, plus 2 for a close
// that failed; or -1 when it did not exit.
int write_past_the_block_under_a_limit(const std::filesystem::path& path, rlim_t limit) {
  const pid_t child = fork();
  if (child == 0) {
    // Only the stream's own calls from here on, and _exit, which runs none
    // of the parent's exit handlers.
    os_report_faults_as_errors();
    const rlimit size_limit{limit, limit};
    // The limit binds the child alone. A write at the limit also raises SIGXFSZ, whose default
    // action ends the process, and the parent would then get -1. The statuses 100 and 101 stay
    // apart from the results 0 to 3.
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(100);
    auto output = open_text_output(path.c_str(), 16);
    if (!output) _exit(101);
    static const std::string text = repeat("line\r\n", 12);
    // The text is marked as disk form by hand, so that it goes through put_bytes, the one path
    // that writes straight from the caller's memory; write_text passes everything through the
    // buffer.
    write_input_text(*output, {text, true});
    // Read before the close, so that a failure met only while closing is not counted as one of the
    // write.
    const bool failed = output->failed;
    _exit((failed ? 1 : 0) + (close_text_file(*output) == -1 ? 2 : 0));
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A write that passes the buffer fails, at once or after a short write; the
// stream is failed, and so is its close, though nothing was left to flush.
TEST(CloseTextFileTest, FailedWriteOfTextThatPassesTheBufferFailsTheClose) {
  // Of the 72 bytes, 16 go out with the block and 56 directly. A limit of 16 fails the direct
  // write at once; a limit of 40 lets 24 more bytes through first. The file keeps exactly the
  // bytes up to the limit.
  for (const rlim_t limit : {16, 40}) {
    SCOPED_TRACE("a file of at most " + std::to_string(limit) + " bytes");
    TempDir dir;
    EXPECT_EQ(write_past_the_block_under_a_limit(dir / "out.doc", limit), 3);
    EXPECT_EQ(read_file(dir / "out.doc"), repeat("line\r\n", 12).substr(0, limit));
  }
}

TEST(CloseTextFileTest, SecondCloseFails) {
  TempDir dir;
  auto output = open_text_output((dir / "out.doc").c_str());
  ASSERT_TRUE(output);
  EXPECT_EQ(close_text_file(*output), 0);
  // The first close left `fd` at -1, so the second gives -1 without closing a descriptor number
  // that may by then belong to another file.
  EXPECT_EQ(close_text_file(*output), -1);
}

}  // namespace
}  // namespace textfile
