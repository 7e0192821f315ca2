#!/usr/bin/env bash
# Kills the back end with SIGKILL at random points of memory saves and checks,
# after each restart, that entries.json parses and at most the cut-off change
# is missing. Needs the command host: cmake --build build --target morvik-command-host
#   bash tests/crash/memory-saves.sh [rounds]      (default 30)
set -euo pipefail
cd "$(dirname "$0")/../.."
export MORVIK_CRASH_ROUNDS="${1:-30}"
cd ui
exec npx vitest run --root .. --config tests/crash/vitest.config.mjs tests/crash/memorySaves.crash.ts
