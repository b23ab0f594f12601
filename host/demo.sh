#!/usr/bin/env bash
# The main job: show the plug-in working from a fresh build (argument: the build folder).
set -euo pipefail
build=${1:?usage: demo.sh BUILD_DIR}
exec "$build/bin/framewell-host" exports "$build/lib/libFramewell-x64.so"
