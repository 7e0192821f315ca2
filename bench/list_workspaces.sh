#!/bin/sh
# Prints the median time of one list_workspaces call with 50 and 500 stored
# workspaces (each with two servers, one token, three projects):
#   list_workspaces_50_ms: X
#   list_workspaces_500_ms: Y
# Uses the test program of an existing build (default ./build).
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
ninja -C "$build" tests/morvik_tests >/dev/null
MORVIK_SECRET_STORE=file "$build/tests/morvik_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='StorageBench.DISABLED_ListWorkspaces' | grep -E '^list_workspaces_[0-9]+_ms: '
