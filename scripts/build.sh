#!/usr/bin/env bash
# Builds the front end and the program into ./build.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd ui && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npx vite build --logLevel warn)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --parallel
