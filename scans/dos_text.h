// The bytes that give DOS text its shape, shared by the streams and the
// scans beneath them.
#pragma once

namespace textfile {

inline constexpr char line_feed = '\n';
inline constexpr char carriage_return = '\r';
inline constexpr char end_of_file_mark = '\x1a';
// What a line end is on disk.
inline constexpr char disk_line_end[] = {carriage_return, line_feed};

}  // namespace textfile
