#!/usr/bin/env bash
# execute_command: round trip of `true` through the command table against a
# bare posix_spawn + waitpid of the same command line (ratio), and throughput
# for 100 MB of output (50 MB on each pipe at once; 100 MB on stdout, kept up
# to the 64 MiB cap and the rest read and dropped), next to Python's
# subprocess.run(capture_output=True) of the same command lines in the same
# run (the baseline; median of three runs each). Our MB/s count the call until
# its answer text is handed to the reply; the *_with_reread_* lines add the
# test's reading of that text, which the page does in the program.
# Uses the test program of an existing build (default ./build). Prints
# "name: value" lines.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bin="$build/tests/morvik_tests"
[ -x "$bin" ] || { echo "build first: $bin missing" >&2; exit 1; }
both="head -c 50000000 /dev/zero | tr '\\0' a & head -c 50000000 /dev/zero | tr '\\0' b >&2; wait"
one="head -c 100000000 /dev/zero | tr '\\0' a"
python=$(python3 - "$both" "$one" <<'PY'
import subprocess, sys, time
def rate(line):
    times = []
    for _ in range(3):
        t = time.perf_counter()
        subprocess.run(["/bin/sh", "-c", line], capture_output=True)
        times.append(time.perf_counter() - t)
    return 100.0 / sorted(times)[1]
print(f"python_subprocess_2x50mb_mb_per_s: {rate(sys.argv[1]):.1f}")
print(f"python_subprocess_100mb_stdout_mb_per_s: {rate(sys.argv[2]):.1f}")
PY
)
ours=$("$bin" --gtest_also_run_disabled_tests --gtest_filter='ExecuteCommandBench.*' | grep -E '^[a-z0-9_]+: ')
echo "$ours"
echo "$python"
printf '%s\n%s\n' "$ours" "$python" | awk -F': ' '
  { v[$1] = $2 }
  END {
    printf "execute_command_2x50mb_ratio: %.2f\n", v["execute_command_2x50mb_mb_per_s"] / v["python_subprocess_2x50mb_mb_per_s"]
    printf "execute_command_100mb_stdout_ratio: %.2f\n", v["execute_command_100mb_stdout_mb_per_s"] / v["python_subprocess_100mb_stdout_mb_per_s"]
    printf "execute_command_2x50mb_with_reread_ratio: %.2f\n", v["execute_command_2x50mb_with_reread_mb_per_s"] / v["python_subprocess_2x50mb_mb_per_s"]
    printf "execute_command_100mb_stdout_with_reread_ratio: %.2f\n", v["execute_command_100mb_stdout_with_reread_mb_per_s"] / v["python_subprocess_100mb_stdout_mb_per_s"]
  }'
