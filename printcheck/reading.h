// The files the printing check reads: whole, in lines and in words, and
// the numbers in them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace printcheck {

// The whole of the file at `path` into `text`; false where it cannot be
// read.
bool read_file(const char* path, std::string& text);

// The lines of `text`, split at its LFs; a last line without one counts
// too, and the empty text has no lines.
std::vector<std::string_view> lines_of(std::string_view text);

// The words of `line`, split at its spaces and tabs.
std::vector<std::string_view> words_of(std::string_view line);

// `word`, blanks around it allowed, as a number: false where it is not one
// whole.
bool to_number(std::string_view word, double& number);
bool to_count(std::string_view word, std::int64_t& count);

// `text` without the spaces that end it.
std::string_view without_trailing_spaces(std::string_view text);

// How many characters the UTF-8 `text` holds, and its first `count` of
// them.
std::size_t characters_in(std::string_view text);
std::string_view first_characters(std::string_view text, std::size_t count);

// `number` as the messages give it: whole numbers whole, others to six
// places at most.
std::string decimal(double number);

}  // namespace printcheck
