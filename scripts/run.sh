#!/usr/bin/env bash
# Installs what Orbel needs, builds it and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORBEL_BUILD_TESTS=OFF -DORBEL_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target orbel
./build/cli/orbel --help
