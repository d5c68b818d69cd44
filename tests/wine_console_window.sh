#!/usr/bin/env bash
# The Windows program under Wine in a terminal, where Wine gives it a console
# of its own: the run ends with "Press Enter to close this window." and waits
# for Enter, whatever the status; started from a command prompt or a script,
# or with a standard stream led elsewhere, it ends at once.
# Prints "skipped: REASON" where no terminal can be made.
set -euo pipefail
wine=$1 program=$2 descriptor=$3
prompt="Press Enter to close this window."

if ! command -v script >/dev/null; then
    echo "skipped: script is not installed (Debian: bsdutils)"
    exit 0
fi
work=$(mktemp -d)
runner=
cleanup() {
    if [ -n "$runner" ]; then
        kill "$runner" 2>/dev/null || true
        wait "$runner" 2>/dev/null || true
    fi
    exec 3>&- || true
    rm -rf "$work"
}
trap cleanup EXIT
if ! script -qec true /dev/null </dev/null >/dev/null 2>&1; then
    echo "skipped: no terminal can be made here (no /dev/pts?)"
    exit 0
fi
cp "$program" "$work/modemlist.exe"
mkfifo "$work/keys"
# Held open, so that the terminal gets no end of input, only the keys sent.
exec 3<>"$work/keys"

failures=0 cases=0
# What the terminal shows, without the escapes that Wine draws it with.
shown() { sed "s/\x1b\[[0-9;?]*[A-Za-z]//g" "$screen"; }
fail() {
    echo "FAILED: $case: $*"
    echo "the terminal showed:"
    shown || true
    failures=$((failures + 1))
}
# Waits up to a minute for the check $1 to hold; false after that.
waitfor() {
    for _ in $(seq 600); do
        if eval "$1"; then return 0; fi
        sleep 0.1
    done
    return 1
}
# Starts the shell command $2 in a fresh folder holding the descriptor, in a terminal.
start() {
    case=$1
    local command=$2
    cases=$((cases + 1))
    run=$work/run$cases screen=$work/screen$cases status=$work/status$cases
    mkdir "$run"
    cp "$descriptor" "$run/zqmodem.dsc"
    printf '@"%s" -q\r\n' "$(winpath "$work/modemlist.exe")" >"$run/convert.bat"
    (cd "$run" && exec script -qfec "$command; echo \$? >'$status'" "$screen" <&3 >/dev/null) &
    runner=$!
}
# A path of this machine as Wine names it on drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
finished() { [ -e "$status" ]; }
prompted() { grep -qF "$prompt" "$screen" 2>/dev/null; }
# A run left hanging can disturb the next ones under Wine: the test stops.
hanging() {
    fail "$1"
    exit 1
}
ended() {
    waitfor finished || hanging "still running after a minute"
    wait "$runner" || true
    runner=
}

# A console of its own: the prompt, the wait, and after Enter the run's status.
waits() {
    local expected=$2 said=$3
    start "$1" "$4"
    waitfor "prompted || finished" || hanging "no prompt, and still running after a minute"
    if ! prompted; then
        fail "ended with no prompt"
        return
    fi
    sleep 2
    if finished; then
        fail "ended without waiting for Enter"
        return
    fi
    printf '\r' >&3
    ended
    [ "$(cat "$status")" = "$expected" ] || fail "status $(cat "$status"), not $expected"
    shown | grep -qF "$said" || fail "the terminal does not show '$said'"
}
# Someone else reads the end of the run: no prompt, no wait.
endsatonce() {
    start "$1" "$2"
    ended
    [ "$(cat "$status")" = 0 ] || fail "status $(cat "$status"), not 0"
    ! grep -qF "$prompt" "$screen" "$run/"* || fail "the prompt was shown"
}

# A file dropped on the program comes as its full path.
cp "$descriptor" "$work/zqmodem.dsc"
dropped=$(winpath "$work/zqmodem.dsc")
waits "a run that converts" 0 "Excellent!" "'$wine' ../modemlist.exe"
waits "a descriptor dropped on the program" 1 "unexpected" "'$wine' ../modemlist.exe '$dropped'"
waits "a run that fails" 1 "Cannot" "rm zqmodem.dsc && '$wine' ../modemlist.exe"
endsatonce "from a command prompt" "'$wine' cmd /c ..\\\\modemlist.exe -q"
endsatonce "from a script" "'$wine' cmd /c convert.bat"
endsatonce "standard input led elsewhere" "'$wine' ../modemlist.exe -q </dev/null"
endsatonce "standard output led elsewhere" "'$wine' ../modemlist.exe >out"
endsatonce "standard error led elsewhere" "'$wine' ../modemlist.exe 2>err"
[ "$failures" = 0 ] || exit 1
echo "every case passed"
