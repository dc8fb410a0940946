#!/usr/bin/env bash
# Runs one end-to-end test file against the real launcher window under Xvfb.
#   run.sh install               install the pinned client into $E2E_MODULES
#   run.sh FILE.test.js          run one test file
# Environment: LAUNCHER_BIN, E2E_MODULES (a folder in the build tree),
# TEST_OUTPUT_DIR; WEBDRIVER_BIN is optional.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
: "${E2E_MODULES:?}"

if [ "${1:-}" = install ]; then
  mkdir -p "$E2E_MODULES"
  cp "$here/package.json" "$here/package-lock.json" "$E2E_MODULES/"
  cd "$E2E_MODULES"
  exec npm ci --no-audit --no-fund --loglevel=error
fi

export NODE_PATH="$E2E_MODULES/node_modules"
# Xvfb has no GPU: the web view paints on the CPU rather than through Mesa's
# software GL, whose painting threads have crashed the web content under load.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING="${WEBKIT_SKIA_ENABLE_CPU_RENDERING:-1}"
mkdir -p "${TEST_OUTPUT_DIR:?}"
exec xvfb-run -a -s "-screen 0 1920x1080x24" node --test-reporter=spec "$1"
