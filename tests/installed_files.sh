#!/usr/bin/env bash
# What `cmake --install` puts in place, checked as a desktop and a packager check it: every file
# at its place, the menu entry and the AppStream metadata valid, both manual pages rendered
# without a warning (qvault's naming every command its --help lists), qvault's bash completion
# completing commands, options, fixed values and file names, and every icon of its stated size.
# Usage: installed_files.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$work/root" cmake --install "$build" --prefix /usr >/dev/null
root=$work/root/usr
id=org.quorvel.Quorvel
for f in bin/quorvel bin/qvault share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$id.svg share/man/man1/quorvel.1 share/man/man1/qvault.1 \
    share/bash-completion/completions/qvault; do
    [ -f "$root/$f" ] || fail "$f is not installed"
done

# The menu entry: hints are advice (Security would like Settings or System beside it), anything
# else is a fault. Its Exec line names an installed executable.
out=$(desktop-file-validate "$root/share/applications/$id.desktop" 2>&1 | grep -v ': hint: ' || true)
[ -z "$out" ] || fail "desktop-file-validate: $out"
exec_line=$(sed -n 's/^Exec=//p' "$root/share/applications/$id.desktop")
[ -x "$root/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not an installed executable"
grep -q "^Name\[zh_CN\]=" "$root/share/applications/$id.desktop" || fail "no Chinese name"
grep -q "^Icon=$id$" "$root/share/applications/$id.desktop" || fail "the icon is not $id"

out=$(appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" 2>&1) ||
    fail "appstreamcli: $out"

for page in quorvel qvault; do
    warnings=$(MANWIDTH=80 man --warnings -l "$root/share/man/man1/$page.1" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || fail "man $page: $warnings"
done
manual=$(MANWIDTH=200 man -l "$root/share/man/man1/qvault.1" 2>/dev/null)
commands=$("$build/tools/qvault" --help | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p')
[ "$(wc -w <<<"$commands")" -ge 11 ] || fail "qvault --help lists $(wc -w <<<"$commands") commands"
for command in $commands; do
    grep -q "^   qvault $command" <<<"$manual" || fail "the manual has no section for $command"
done

# The completion, sourced into a plain bash as bash-completion would load it.
complete_line() { # WORDS... (the last one is the word being completed)
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _qvault
             printf "%s\n" "${COMPREPLY[@]}"' _ "$root/share/bash-completion/completions/qvault" "$@"
}
[ "$(complete_line qvault '' | sort | xargs)" = "$(printf '%s\n' $commands --help --version | sort | xargs)" ] ||
    fail "qvault <Tab> offers: $(complete_line qvault '' | xargs)"
[ "$(complete_line qvault ex)" = export ] || fail "qvault ex<Tab> offers: $(complete_line qvault ex)"
[ "$(complete_line qvault export v.mdb --b)" = --bom ] || fail "export --b<Tab> is not --bom"
[ "$(complete_line qvault generate --classes di)" = digits ] || fail "--classes di<Tab>"
mkdir "$work/with blank" && touch "$work/with blank/qv.mdb"
[ "$(complete_line qvault check "$work/with blank/q")" = "$work/with blank/qv.mdb" ] ||
    fail "a file name with a blank is not completed whole: $(complete_line qvault check "$work/with blank/q")"

# Each PNG of the icon theme is as large as its folder says (the PNG header's width and height).
for png in "$root"/share/icons/hicolor/*x*/apps/$id.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    read -r w h < <(od -An -tu1 -j16 -N8 "$png" | awk '{print $3*256+$4, $7*256+$8}')
    [ "${w}x$h" = "$size" ] || fail "$png is ${w}x$h"
done
echo "installed files: all checks passed"
