#!/usr/bin/env bash
# Builds the simulator and the firmware image, then runs the latency demonstration on the
# simulated board.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
sim="$build/sim/cli/s3c2410-sim"
image="$build/firmware/App/latency.elf"
for f in "$sim" "$image"; do
  if [ ! -e "$f" ]; then
    echo "Not built yet: $f (the simulator and the firmware image are still being written)."
    exit 1
  fi
done
exec "$sim" "$image" "$@"
