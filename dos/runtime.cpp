// The few library functions the compiled program calls, for a build with no
// C library. They are compiled as 16-bit code like the rest: the prebuilt
// helper libraries are 32-bit code and do not run in a 16-bit segment.
#include <cstddef>
#include <cstdint>

#include "scans/string_search.h"

extern "C" {

// The string instructions work on 16-bit SI, DI and CX here: every object
// lies in the program's one segment, so no size reaches 64 KiB.
void* memcpy(void* destination, const void* source, std::size_t size) {
  void* start = destination;
  std::size_t words = size / 4;
  std::size_t bytes = size % 4;
  asm volatile("rep movsl" : "+D"(destination), "+S"(source), "+c"(words) : : "memory");
  asm volatile("rep movsb" : "+D"(destination), "+S"(source), "+c"(bytes) : : "memory");
  return start;
}

void* memmove(void* destination, const void* source, std::size_t size) {
  auto* to = static_cast<unsigned char*>(destination);
  const auto* from = static_cast<const unsigned char*>(source);
  if (to <= from || to >= from + size) return memcpy(destination, source, size);
  while (size > 0) {
    --size;
    to[size] = from[size];
  }
  return destination;
}

void* memset(void* destination, int value, std::size_t size) {
  void* start = destination;
  asm volatile("rep stosb" : "+D"(destination), "+c"(size) : "a"(value) : "memory");
  return start;
}

void* memchr(const void* text, int value, std::size_t size) {
  return const_cast<char*>(
      textfile::find_byte_by_scasb(static_cast<const char*>(text), size, static_cast<char>(value)));
}

int memcmp(const void* first, const void* second, std::size_t size) {
  const auto* a = static_cast<const unsigned char*>(first);
  const auto* b = static_cast<const unsigned char*>(second);
  for (; size > 0; --size, ++a, ++b) {
    if (*a != *b) return *a < *b ? -1 : 1;
  }
  return 0;
}

std::size_t strlen(const char* text) {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  return size;
}

// 64-bit division, which the page number's conversion to digits needs. It
// is written with shifts and subtractions only, so that it never calls
// itself. The names are the ones the compiler calls.
// NOLINTBEGIN(bugprone-reserved-identifier)
std::uint64_t __udivmoddi4(std::uint64_t dividend, std::uint64_t divisor,
                           std::uint64_t* remainder) {
  std::uint64_t quotient = 0;
  std::uint64_t rest = 0;
  for (int bit = 63; bit >= 0; --bit) {
    rest = (rest << 1) | ((dividend >> bit) & 1);
    if (rest >= divisor) {
      rest -= divisor;
      quotient |= std::uint64_t{1} << bit;
    }
  }
  if (remainder != nullptr) *remainder = rest;
  return quotient;
}

std::uint64_t __udivdi3(std::uint64_t dividend, std::uint64_t divisor) {
  return __udivmoddi4(dividend, divisor, nullptr);
}

std::uint64_t __umoddi3(std::uint64_t dividend, std::uint64_t divisor) {
  std::uint64_t rest = 0;
  __udivmoddi4(dividend, divisor, &rest);
  return rest;
}

std::int64_t __divdi3(std::int64_t dividend, std::int64_t divisor) {
  const bool negative = (dividend < 0) != (divisor < 0);
  const std::uint64_t quotient = __udivdi3(dividend < 0 ? 0 - std::uint64_t(dividend) : dividend,
                                           divisor < 0 ? 0 - std::uint64_t(divisor) : divisor);
  return static_cast<std::int64_t>(negative ? 0 - quotient : quotient);
}

std::int64_t __moddi3(std::int64_t dividend, std::int64_t divisor) {
  const std::uint64_t rest = __umoddi3(dividend < 0 ? 0 - std::uint64_t(dividend) : dividend,
                                       divisor < 0 ? 0 - std::uint64_t(divisor) : divisor);
  return static_cast<std::int64_t>(dividend < 0 ? 0 - rest : rest);
}

// NOLINTEND(bugprone-reserved-identifier)

}  // extern "C"
