#!/usr/bin/env bash
# The real executable under X, driven by keyboard as a user would: its command line (help and
# version without a display, anything else refused without a window); the first run sets the
# master password and reaches the account manager; the second run logs in, survives a wrong
# password, and reaches it again. Esc closes the last window and the process ends with 0.
# Usage: e2e_runs.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
cleanup() {
    for pid in ${app:-} ${xvfb:-}; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# An X display of its own, without a window manager: a free number, told once the server takes
# clients, so that nothing else running on the machine can share or end it.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"
unset QT_QPA_PLATFORM

fail() { echo "FAIL: $*" >&2; exit 1; }
wait_window() { # a visible top-level window with exactly this title
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "no window titled $1"
}
gone_window() {
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "window $1 is still there"
}
# Without a window manager there is no frame: the window itself has the form's outer size and is
# centred by it.
check_geometry() { # TITLE WIDTH HEIGHT
    local id info screen sw sh x y w h
    id=$(xdotool search --onlyvisible --name "^$1\$" | head -n 1)
    info=$(xwininfo -id "$id")
    screen=$(xwininfo -root)
    sw=$(awk '/Width:/ {print $2}' <<<"$screen"); sh=$(awk '/Height:/ {print $2}' <<<"$screen")
    x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
    y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
    w=$(awk '/Width:/ {print $2}' <<<"$info"); h=$(awk '/Height:/ {print $2}' <<<"$info")
    [ "$w x $h" = "$2 x $3" ] || fail "$1 is $w x $h, want $2 x $3"
    [ "$x,$y" = "$(((sw - $2) / 2)),$(((sh - $3) / 2))" ] || fail "$1 at $x,$y is not centred"
}
type_text() { xdotool type --delay 30 "$1"; }
key() { xdotool key --delay 50 "$@"; }
start() { "$work/quorvel" & app=$!; }
finish() { # Esc in the last window ends the process with 0
    key Escape
    local rc=0
    wait "$app" || rc=$?
    [ "$rc" -eq 0 ] || fail "exit code $rc"
}

cp "$build/quorvel" "$work/"
"$build/tools/qvault" init "$work/qv.mdb"

echo "command line"
cli() { # ARGS...: runs the program; sets rc, out and err
    rc=0
    out=$(timeout 10 "$work/quorvel" "$@" 2>"$work/err") || rc=$?
    err=$(cat "$work/err")
}
# Help and version need no display at all, and say where this copy keeps its vault.
for option in --help -h; do
    DISPLAY='' WAYLAND_DISPLAY='' cli "$option"
    [ "$rc" -eq 0 ] && [ -z "$err" ] || fail "quorvel $option: exit $rc, $err"
    grep -q '^usage: quorvel' <<<"$out" || fail "quorvel $option printed: $out"
    grep -qF "$work/qv.mdb" <<<"$out" || fail "quorvel $option does not name $work/qv.mdb"
done
DISPLAY='' WAYLAND_DISPLAY='' cli --version
[ "$rc" -eq 0 ] && [ "$out" = "$("$build/tools/qvault" --version | sed 's/^qvault/quorvel/')" ] ||
    fail "quorvel --version: exit $rc, $out"
# Anything else is one line on stderr and exit code 2, on a display too, without a window.
for arguments in --bogus -x stray "--help-me" "-platform"; do
    cli $arguments
    [ "$rc" -eq 2 ] && [ -z "$out" ] && [ "$(wc -l <<<"$err")" -eq 1 ] ||
        fail "quorvel $arguments: exit $rc, stdout '$out', stderr '$err'"
    grep -q '^quorvel: .*(see quorvel --help)$' <<<"$err" || fail "quorvel $arguments said: $err"
done
! xdotool search --onlyvisible --name '.' >/dev/null 2>&1 || fail "a refused start showed a window"

echo "first run"
start
wait_window "设置密码"
check_geometry "设置密码" 323 251
type_text "pw 1"; key Tab; type_text "pw 1"; key Return
wait_window "设置成功，请牢记"
key Return
wait_window "登陆"
gone_window "设置密码"
check_geometry "登陆" 200 155
type_text "pw 1"; key Return
wait_window "信息："
key Return
wait_window "Quorvel"
gone_window "登陆"
check_geometry "Quorvel" 763 555
finish

echo "second run"
start
wait_window "登陆"
gone_window "设置密码"
type_text "PW 1"; key Return
wait_window "重新输入"
key Return
gone_window "重新输入"
key ctrl+a; type_text "pw 1"; key Return
wait_window "信息："
key Return
wait_window "Quorvel"
finish
echo "both runs passed"
