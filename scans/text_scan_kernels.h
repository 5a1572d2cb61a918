// The loops behind text_scan.h, written once over a `Chunk` type that
// compares 64 bytes at a time, and the line-by-line search they finish
// with. Each text_scan_*.cpp file includes this header, gives its Chunk for
// the instruction set it is compiled for, and defines its variant, declared
// in text_scan_variants.h; a build may replace one loop with a better one of
// its own. Everything here has internal linkage, so those copies never mix.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "scans/dos_text.h"
#include "scans/text_scan.h"
#if defined(KZF_SCAN_WITH_STRING_INSTRUCTIONS)
#include "scans/string_search.h"
#endif

// A Chunk provides, for the 64 bytes at `p`:
//   static std::uint64_t equal_mask(const char* p, char c);
//     bit i set where p[i] == c
//   static bool breaks_disk_form(const char* p);
//     whether some p[i] is a Ctrl-Z, or a CR not followed by an LF at
//     p[i + 1], or is followed by an LF at p[i + 1] without being a CR; it
//     reads p[64] too
//   static int count_bits(std::uint64_t mask);

namespace textfile {
namespace {

constexpr std::size_t chunk_size = 64;

// The bit counts of the loops. Those of <bit> are inline functions of the
// standard library, which a build without optimisation keeps out of line,
// one copy for the whole program: a copy compiled with an AVX file's
// instructions would then run in the plainer builds too. These have internal
// linkage, so each file keeps its own, made with its own instructions.
inline int trailing_zeros(std::uint64_t mask) { return mask == 0 ? 64 : __builtin_ctzll(mask); }
inline int trailing_ones(std::uint64_t mask) { return trailing_zeros(~mask); }
inline int set_bits(std::uint64_t mask) { return __builtin_popcountll(mask); }

// The first `c` in [at, stop), or nullptr: memchr, or, in a build that asks
// for it (the DOS one), the 386's string search inline.
inline const char* find_byte(const char* at, const char* stop, char c) {
#if defined(KZF_SCAN_WITH_STRING_INSTRUCTIONS)
  return find_byte_by_scasb(at, static_cast<std::size_t>(stop - at), c);
#else
  return static_cast<const char*>(std::memchr(at, c, stop - at));
#endif
}

// One line at a time, by search, from `found.size`, which is the start of a
// line.
inline LineScan scan_each_line(std::string_view text, int count, char mark, LineScan found) {
  const char* const start = text.data();
  const char* const stop = start + text.size();
  const char* line = start + found.size;
  while (found.lines < count && line != stop && *line != mark) {
    const char* lf = find_byte(line, stop, line_feed);
    if (lf == nullptr) break;
    line = lf + 1;
    ++found.lines;
  }
  found.size = line - start;
  return found;
}

// The position of the set bit of `mask` that has `rank` set bits below it;
// `mask` has more than `rank`. A few low ones are cleared one by one, as
// suits most text; further in, as among empty lines, the bits are counted
// by halves of the mask, which takes six steps however far in the bit is.
template <typename Chunk>
int position_of_set_bit(std::uint64_t mask, int rank) {
  if (rank < 4) {
    for (; rank > 0; --rank) mask &= mask - 1;
    return trailing_zeros(mask);
  }
  int position = 0;
  for (int width = 32; width > 0; width /= 2) {
    const std::uint64_t low = mask & ((std::uint64_t{1} << width) - 1);
    const int below = Chunk::count_bits(low);
    const bool above = rank >= below;
    rank -= above ? below : 0;
    mask = above ? mask >> width : low;
    position += above ? width : 0;
  }
  return position;
}

template <typename Chunk>
LineScan scan_lines_with(std::string_view text, int count, char mark) {
  const char* const start = text.data();
  LineScan found;
  if (text.empty() || count <= 0 || *start == mark) return found;
  // A line starts just after each LF, and a mark that stands at a line start
  // ends the scan. The loop keeps no position but the chunk's, so it has no
  // branch that depends on where the LFs fall.
  std::uint64_t starts_line = 1;
  std::size_t pos = 0;
  for (; pos + chunk_size <= text.size(); pos += chunk_size) {
    const std::uint64_t lf = Chunk::equal_mask(start + pos, line_feed);
    const std::uint64_t breaks = Chunk::equal_mask(start + pos, mark) & ((lf << 1) | starts_line);
    // Each set bit is the LF that ends one more line.
    std::uint64_t ends = breaks != 0 ? lf & ((breaks & -breaks) - 1) : lf;
    const int lines_here = Chunk::count_bits(ends);
    if (found.lines + lines_here >= count) {
      const int last_lf = position_of_set_bit<Chunk>(ends, count - found.lines - 1);
      return {pos + static_cast<std::size_t>(last_lf) + 1, count};
    }
    found.lines += lines_here;
    if (breaks != 0) return {pos + trailing_zeros(breaks), found.lines};
    starts_line = lf >> 63;
  }
  if (starts_line != 0) {
    found.size = pos;
    return scan_each_line(text, count, mark, found);
  }
  const std::size_t last_lf = text.substr(0, pos).rfind(line_feed);
  found.size = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  // The rest begins inside a line: find its end before going on line by line.
  const std::size_t lf = text.find(line_feed, pos);
  if (lf == std::string_view::npos) return found;
  found.size = lf + 1;
  if (++found.lines == count) return found;
  return scan_each_line(text, count, mark, found);
}

inline bool pair_breaks_disk_form(const char* text, std::size_t i) {
  return ((text[i] == carriage_return) != (text[i + 1] == line_feed)) ||
         text[i] == end_of_file_mark;
}

template <typename Chunk>
bool is_disk_form_with(std::string_view text) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  if (size == 0) return true;
  if (data[0] == line_feed || data[size - 1] == carriage_return ||
      data[size - 1] == end_of_file_mark) {
    return false;
  }
  // Each chunk also reads the byte after it, so the last byte is left to the
  // loop below.
  std::size_t i = 0;
  for (; i + chunk_size < size; i += chunk_size) {
    if (Chunk::breaks_disk_form(data + i)) return false;
  }
  for (; i + 1 < size; ++i) {
    if (pair_breaks_disk_form(data, i)) return false;
  }
  return true;
}

// Copies [in, stop) to `out` with each LF as CR LF, a line at a time, by
// search. Gives the end of what it put at `out`.
inline char* expand_each_line(const char* in, const char* stop, char* out) {
  while (in != stop) {
    const char* lf = find_byte(in, stop, line_feed);
    const char* const line_end = lf != nullptr ? lf : stop;
    std::memcpy(out, in, static_cast<std::size_t>(line_end - in));
    out += line_end - in;
    if (lf == nullptr) break;
    *out++ = carriage_return;
    *out++ = line_feed;
    in = lf + 1;
  }
  return out;
}

template <typename Chunk>
std::size_t expand_line_feeds_with(std::string_view text, char* out) {
  const char* const in = text.data();
  char* const out_start = out;
  // Every piece between two LFs is copied as a whole chunk, a copy of fixed
  // size that needs no call; the next piece or CR LF overwrites what it put
  // past the piece. Such a copy reads up to a chunk past the current one
  // and writes as far past its share of `out`, which has room for twice
  // `text`: the last two chunks' worth go line by line instead, which keeps
  // both inside.
  std::size_t pos = 0;
  for (; pos + 2 * chunk_size <= text.size(); pos += chunk_size) {
    const char* const chunk = in + pos;
    std::size_t from = 0;
    for (std::uint64_t lf = Chunk::equal_mask(chunk, line_feed); lf != 0; lf &= lf - 1) {
      const auto at = static_cast<std::size_t>(trailing_zeros(lf));
      std::memcpy(out, chunk + from, chunk_size);
      out += at - from;
      out[0] = carriage_return;
      out[1] = line_feed;
      out += 2;
      from = at + 1;
    }
    std::memcpy(out, chunk + from, chunk_size);
    out += chunk_size - from;
  }
  return static_cast<std::size_t>(expand_each_line(in + pos, in + text.size(), out) - out_start);
}

// Drops the CRs of [text, text + size) in place, a run of them at a time,
// by search, after a search for the Ctrl-Z that cuts the text.
inline KeptText remove_carriage_return_runs(char* text, std::size_t size) {
  if (size == 0) return {};
  const char* const stop = text + size;
  const char* const mark = find_byte(text, stop, end_of_file_mark);
  KeptText kept{size, mark != nullptr};
  if (kept.cut) kept.size = static_cast<std::size_t>(mark - text);
  if (kept.size == 0) return kept;
  const char* const end = text + kept.size;
  char* out = const_cast<char*>(find_byte(text, end, carriage_return));
  if (out == nullptr) return kept;
  const char* in = out;
  while (in < end) {
    while (in < end && *in == carriage_return) ++in;
    const char* const cr = find_byte(in, end, carriage_return);
    const char* const run_end = cr != nullptr ? cr : end;
    std::memmove(out, in, static_cast<std::size_t>(run_end - in));
    out += run_end - in;
    in = run_end;
  }
  kept.size = static_cast<std::size_t>(out - text);
  return kept;
}

// Where the first whole chunk with a CR or a Ctrl-Z starts, or the whole
// chunks end. The chunks before it need nothing done, which in text with
// bare LFs is nearly every one.
template <typename Chunk>
std::size_t chunks_with_nothing_to_drop(const char* text, std::size_t size) {
  std::size_t pos = 0;
  while (pos + chunk_size <= size && (Chunk::equal_mask(text + pos, carriage_return) |
                                      Chunk::equal_mask(text + pos, end_of_file_mark)) == 0) {
    pos += chunk_size;
  }
  return pos;
}

template <typename Chunk>
KeptText remove_carriage_returns_with(char* text, std::size_t size) {
  std::size_t pos = chunks_with_nothing_to_drop<Chunk>(text, size);
  // What is kept moves down to `out`, which never passes the chunk being
  // read: a chunk with no CR moves as one copy of fixed size, which takes in
  // all its bytes before it puts any down, and one of nothing but CRs is
  // passed over whole. The chunk with the Ctrl-Z keeps what comes before it.
  char* out = text + pos;
  for (; pos + chunk_size <= size; pos += chunk_size) {
    const char* const chunk = text + pos;
    const std::uint64_t marks = Chunk::equal_mask(chunk, end_of_file_mark);
    const std::uint64_t before_mark = marks != 0 ? (marks & -marks) - 1 : ~std::uint64_t{0};
    const std::uint64_t keep = ~Chunk::equal_mask(chunk, carriage_return) & before_mark;
    if (keep == ~std::uint64_t{0}) {
      char bytes[chunk_size];
      std::memcpy(bytes, chunk, chunk_size);
      std::memcpy(out, bytes, chunk_size);
      out += chunk_size;
      continue;
    }
    for (std::uint64_t rest = keep; rest != 0;) {
      const int start = trailing_zeros(rest);
      const int length = trailing_ones(rest >> start);
      std::memmove(out, chunk + start, static_cast<std::size_t>(length));
      out += length;
      rest = start + length < 64 ? rest & (~std::uint64_t{0} << (start + length)) : 0;
    }
    if (marks != 0) return {static_cast<std::size_t>(out - text), true};
  }
  for (; pos < size; ++pos) {
    if (text[pos] == end_of_file_mark) return {static_cast<std::size_t>(out - text), true};
    if (text[pos] != carriage_return) *out++ = text[pos];
  }
  return {static_cast<std::size_t>(out - text), false};
}

}  // namespace
}  // namespace textfile
