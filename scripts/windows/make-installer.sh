#!/usr/bin/env bash
# Makes the installer of a program folder: every file in the folder is installed, and the
# uninstaller removes exactly those files.
#   make-installer.sh PROGRAM_FOLDER VERSION ICON OUT_FILE
# When the environment names a certificate (see sign.sh), the uninstaller is signed before
# the installer packs it; the installer itself is left for the caller to sign.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -eq 4 ] || { echo "usage: make-installer.sh PROGRAM_FOLDER VERSION ICON OUT_FILE" >&2; exit 2; }
dist=$(cd "$1" && pwd)
version=$2 icon=$3 out=$4

files=$(mktemp /tmp/shiftover-installer-files.XXXXXX)
trap 'rm -f "$files"' EXIT
{
  echo '!macro INSTALL_FILES'
  for f in "$dist"/*; do
    name=$(basename "$f")
    if [ ! -f "$f" ] || [ "$name" = uninstall.exe ] || [[ "$name" == *'"'* || "$name" == *'$'* ]]; then
      echo "make-installer: $f cannot be installed: only plain files with plain names, and no uninstall.exe" >&2
      exit 1
    fi
    echo "  File \"$f\""
  done
  echo '!macroend'
  echo '!macro UNINSTALL_FILES'
  for f in "$dist"/*; do echo "  Delete \"\$INSTDIR\\$(basename "$f")\""; done
  echo '!macroend'
} > "$files"

sign=()
if bash "$here/sign.sh" requested; then
  bash "$here/sign.sh" settings
  # makensis runs the signing command through the shell, with this path in double quotes.
  if [[ "$here" == *[\'\"\$\`\\%]* ]]; then
    echo "make-installer: the uninstaller cannot be signed from $here: its path holds a quote, \$, \`, \\ or %" >&2
    exit 1
  fi
  sign=(-DSIGN_SCRIPT="$here/sign.sh")
fi

makensis -V2 -DFILES="$files" -DICON="$icon" -DVERSION="$version" -DOUT_FILE="$out" "${sign[@]}" "$here/installer.nsi"
