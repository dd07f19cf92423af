#!/usr/bin/env bash
# Makes a demo TaxDome Drive with its export lists (once) and serves the substitute
# ZARVO server with the demo firm. Usage: scripts/demo-zarvo.sh [FOLDER] [BUILD_DIR]
# The first lines printed are the address, a connection code and the Shiftover page.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
folder="${1:-${TMPDIR:-/tmp}/tallowick-demo}"
build="${2:-$here/build}"
server="$build/bin/zarvo-server"
if [ ! -x "$server" ]; then
  echo "demo-zarvo: $server is not built (cmake --build $build --target zarvo-server)" >&2
  exit 1
fi
if [ ! -d "$folder/TaxDome Drive" ]; then
  "$server" make-demo --drive "$folder/TaxDome Drive" --lists "$folder/TaxDome lists" >&2
fi
echo "TaxDome Drive: $folder/TaxDome Drive" >&2
echo "TaxDome lists: $folder/TaxDome lists" >&2
exec "$server" serve --data "$folder/zarvo-data" --demo
