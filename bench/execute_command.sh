#!/usr/bin/env bash
# execute_command: round trip of `true` through the command table against a
# bare posix_spawn + waitpid of the same command line (ratio), and throughput
# for 100 MB of output (50 MB on each pipe at once; 100 MB on stdout, kept up
# to the 64 MiB cap and the rest read and dropped).
# Needs a build (build/tests/morvik_tests). Prints "name: value" lines.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=build/tests/morvik_tests
[ -x "$bin" ] || { echo "build first: $bin missing" >&2; exit 1; }
"$bin" --gtest_also_run_disabled_tests --gtest_filter='ExecuteCommandBench.*' | grep -E '^[a-z0-9_]+: '
