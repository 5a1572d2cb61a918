// Every build of the scans of text_scan.h, one file of one shape for each:
// the chunk loops of text_scan_kernels.h over the Chunk of one instruction
// set, or the search alone. text_scan.cpp chooses among those this
// processor runs.
#pragma once

#include "scans/text_scan.h"

namespace textfile {

extern const ScanVariant search_scan;  // text_scan_search.cpp, memchr or the 386's search
#if defined(KZF_HAVE_SSE2_SCAN)
extern const ScanVariant sse2_scan;  // text_scan_sse2.cpp
#endif
#if defined(KZF_HAVE_AVX2_SCAN)
extern const ScanVariant avx2_scan;  // text_scan_avx2.cpp
#endif
#if defined(KZF_HAVE_AVX512_SCAN)
extern const ScanVariant avx512_scan;  // text_scan_avx512.cpp
#endif
#if defined(KZF_HAVE_NEON_SCAN)
extern const ScanVariant neon_scan;  // text_scan_neon.cpp
#endif

}  // namespace textfile
