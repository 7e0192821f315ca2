#!/bin/sh
# Prints the median time of one list_workspaces call with 50 and 500 stored
# workspaces (each with two servers, one token, three projects), from the
# command table to the answer text, with its goal and the ratio figure / goal:
#   list_workspaces_50_ms: X
#   list_workspaces_50_goal_ms: 2
#   list_workspaces_50_ratio: X/2
#   list_workspaces_500_ms: Y
#   list_workspaces_500_goal_ms: 10
#   list_workspaces_500_ratio: Y/10
# Uses the test program of an existing build (default ./build).
set -eu
cd "$(dirname "$0")/.."
build="${1:-build}"
ninja -C "$build" tests/morvik_tests >/dev/null
MORVIK_SECRET_STORE=file "$build/tests/morvik_tests" --gtest_also_run_disabled_tests \
  --gtest_filter='StorageBench.DISABLED_ListWorkspaces' | grep -E '^list_workspaces_[0-9]+_(ms|goal_ms|ratio): '
