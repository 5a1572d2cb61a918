// The chunk loops of the text scans over a plain byte-by-byte chunk. No
// program ships it, since the search build is faster wherever there is no
// vector build; the tests, the fuzzer and the benchmarks hold every shipped
// build against it.
#pragma once

#include "scans/text_scan.h"

namespace textfile {

extern const ScanVariant plain_chunk_scan;

}  // namespace textfile
