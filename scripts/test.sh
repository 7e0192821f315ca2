#!/usr/bin/env bash
# Installs what is missing (test tools included), builds, and runs every test:
# the C++ tests (CTest), the front-end type check, the front end's layer check, its tests
# (Vitest) and the end-to-end tests of the real window under Xvfb (WebDriver).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --with-tests
bash scripts/build.sh
# Tools the tests drive for real (pinned in tests/tools/package-lock.json).
if [ -f tests/tools/package.json ]; then (cd tests/tools && npm ci --no-audit --no-fund >/dev/null); fi
status=0
echo "== C++ tests"
(cd build && ctest --output-on-failure --parallel "$(nproc)" --timeout 900) || status=1
echo "== front-end type check"
(cd ui && npm run typecheck) || status=1
echo "== front-end layers"
(cd ui && npm run check:layers) || status=1
echo "== front-end tests"
(cd ui && npx vitest run) || status=1
echo "== end-to-end tests"
node --test --test-concurrency=1 tests/e2e/ || status=1
exit $status
