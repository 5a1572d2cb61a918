// kzfmanual: builds the paginated "VOQ KZF Manual". Arguments are ignored,
// nothing is written to the console, and the exit status is the only report.
#include "manual/manual_build.h"

int main() { return manual::build_manual(); }
