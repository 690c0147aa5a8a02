#!/usr/bin/env bash
# The main job: builds the service and runs it on a demo installation.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
echo "The service program is not built yet: this command will build Veltrane, install a demo folder set and run it."
