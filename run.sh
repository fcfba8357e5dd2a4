#!/usr/bin/env bash
# Installs what is missing, builds the launcher with the sample title and runs it.
# Extra arguments go to the launcher (try --help).
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
tovarin_ensure_packages
tovarin_build build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -- TovarinRecomp sample_game relm_standin
exec build/release/bin/TovarinRecomp "$@"
