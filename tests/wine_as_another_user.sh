#!/usr/bin/env bash
# Runs the Windows program under Wine as user 65534, in a Wine prefix of that
# user's own, where the system itself refuses to write a read-only file (Wine
# run by root does not): such a list is refused and kept whole, and, to show
# that the setup works, a list the user may write is replaced; in a folder
# that takes no new file, such a list is written in place.
# Prints "skipped: REASON" where no run as that user can be made.
set -euo pipefail
wine=$1 wineserver=$2 program=$3 descriptor=$4 expected=$5
user=65534

if [ "$(id -u)" != 0 ]; then
    echo "skipped: needs root to run Wine as user $user"
    exit 0
fi
if ! command -v setpriv >/dev/null; then
    echo "skipped: setpriv is not installed (Debian: util-linux)"
    exit 0
fi

work=$(mktemp -d)
asuser() {
    setpriv --reuid=$user --regid=$user --clear-groups \
        env HOME="$work/home" WINEPREFIX="$work/prefix" WINEDEBUG=-all DISPLAY= "$@"
}
cleanup() {
    asuser "$wineserver" -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
chmod 0755 "$work"
mkdir "$work/home" "$work/prefix" "$work/run"
cp "$program" "$work/modemlist.exe"
cp "$descriptor" "$work/run/zqmodem.dsc"
printf 'Modem=Old\r\nReset=ATZ\r\nInit=AT' >"$work/oldlist"
chown -R $user:$user "$work/home" "$work/prefix" "$work/run"
if ! asuser "$wine" wineboot --init >"$work/boot.log" 2>&1; then
    echo "skipped: no Wine prefix can be made for user $user:"
    cat "$work/boot.log"
    exit 0
fi

status=0
runprogram() {
    status=0
    (cd "$work/run" && asuser "$wine" ../modemlist.exe) >"$work/out" 2>"$work/err" || status=$?
}
fail() {
    echo "FAILED: $*"
    echo "standard error:"
    cat "$work/err"
    exit 1
}
expectentries() {
    local entries
    entries=$(ls -A "$work/run" | tr '\n' ' ')
    [ "$entries" = "modems.dat zqmodem.dsc " ] || fail "the folder holds: $entries"
}

install -o $user -g $user -m 0444 "$work/oldlist" "$work/run/modems.dat"
runprogram
[ "$status" = 1 ] || fail "a read-only list gave status $status, not 1"
grep -q 'Is it Read-Only?' "$work/err" || fail "a read-only list was not reported as such"
cmp -s "$work/oldlist" "$work/run/modems.dat" || fail "the read-only list was changed"
expectentries

chmod 0644 "$work/run/modems.dat"
runprogram
[ "$status" = 0 ] || fail "a list the user may write gave status $status, not 0"
cmp -s "$expected" "$work/run/modems.dat" || fail "the list written is not the expected one"
expectentries
# A folder that takes no new file still lets the list itself be written.
cp "$work/oldlist" "$work/run/modems.dat"
chmod 0555 "$work/run"
runprogram
chmod 0755 "$work/run"
[ "$status" = 0 ] || fail "a list in a folder that takes no new file gave status $status, not 0"
cmp -s "$expected" "$work/run/modems.dat" || fail "the list written in place is not the expected one"
expectentries
echo "a read-only list refused and kept, a writable one replaced, one in a folder that takes no new file written in place, as user $user"
