#!/bin/sh
# Stand-in for xdg-open and for programs the launch tests start: writes its
# own name, its current folder and each argument in brackets into a file of
# its own in $PELMO_RECORD_DIR.
out="$PELMO_RECORD_DIR/$$"
{
    basename "$0"
    pwd
    for a in "$@"; do printf '[%s]\n' "$a"; done
} > "$out.tmp" && mv "$out.tmp" "$out"
