# Writes to OUT one SHA-256 over the program's sources, the files LIST
# names (one a line, relative to ROOT), each by its path and its bytes: the
# tests read it beside a program to tell one built from other sources than
# theirs. OUT is left alone when it already says so, so that nothing that
# depends on it is rebuilt for nothing.
file(STRINGS "${LIST}" files)
set(all "")
foreach(file IN LISTS files)
  file(SHA256 "${ROOT}/${file}" sum)
  string(APPEND all "${file} ${sum}\n")
endforeach()
string(SHA256 stamp "${all}")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL "${stamp}\n")
    return()
  endif()
endif()
file(WRITE "${OUT}" "${stamp}\n")
