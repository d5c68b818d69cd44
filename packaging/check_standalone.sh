#!/usr/bin/env bash
# The stand-alone program asks for no loader and no library, is a PIE (so
# that the system still places it anew at each start), and converts the
# sample in a root that holds nothing but itself and the descriptor: no C
# library, no loader, no /dev, no /proc.
# Usage: check_standalone.sh PROGRAM EXAMPLES
set -euo pipefail
program=$1 examples=$2
if readelf -lW "$program" | grep -q "program interpreter"; then
    echo "$program asks for a loader:"; readelf -lW "$program" | grep interpreter; exit 1
fi
if readelf -dW "$program" | grep -q NEEDED; then
    echo "$program needs libraries:"; readelf -dW "$program" | grep NEEDED; exit 1
fi
if ! readelf -hW "$program" | grep -q "Type: *DYN"; then
    echo "$program is no PIE:"; readelf -hW "$program" | grep Type; exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
    enter=(chroot)
elif unshare -r true 2>/dev/null; then
    enter=(unshare -r chroot)  # root of a namespace of its own
else
    echo "skipped: entering a root of its own needs root, or user namespaces (unshare -r)"
    exit 0
fi
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
cp "$program" "$root/modemlist"
cp "$examples/zqmodem.dsc" "$root/zqmodem.dsc"
# chroot starts the program in the new root's top folder.
"${enter[@]}" "$root" /modemlist -q
cmp "$root/modems.dat" "$examples/expected-modems.dat"
left=$(cd "$root" && echo *)
[ "$left" = "modemlist modems.dat zqmodem.dsc" ] || { echo "the root holds $left"; exit 1; }
echo "converted the sample in a root that holds nothing else"
