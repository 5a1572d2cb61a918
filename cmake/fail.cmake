# cmake -D MESSAGE=... -P fail.cmake: fails with MESSAGE, for a test that
# stands in for tests that could not be built.
message(FATAL_ERROR "${MESSAGE}")
