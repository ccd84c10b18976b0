#!/usr/bin/env bash
# The Debian package as a machine and a user meet it. CI runs this on a clean machine; it needs
# root (it installs and removes the package and makes a user), and re-runs itself with sudo.
#   1. scripts/package builds the package from the tree and checks it (lintian,
#      desktop-file-validate, appstreamcli).
#   2. apt-get installs it, as a user would: apt-get install ./quorvel_*.deb
#   3. An ordinary user (quorvel-ci, made here when missing) on a desktop session of its own
#      (scripts/desktop-session) starts the program by its menu entry's Exec line: the first
#      start makes the vault in that user's data folder, mode 0600, and shows the set-password
#      window; the login and the account manager follow (desktop_suite.py --installed).
#   4. qvault --version, man qvault and the completion of `qvault <Tab>` work for that user.
#   5. The package is removed, then purged; the user's vault is still there, byte for byte.
# The machine is left as it was found: the package purged, the user removed when made here.
#   QV_DESKTOP_SHOTS=DIR keeps a screenshot of each window in DIR.
#   QV_PACKAGE_DIR=DIR takes the package scripts/package DIR built before, instead of building.
set -euo pipefail
[ "$(id -u)" -eq 0 ] || exec sudo --preserve-env=QV_DESKTOP_SHOTS,QV_PACKAGE_DIR "$0" "$@"
cd "$(dirname "$0")/.."
scripts/install-deps --test man-db
user=quorvel-ci
work=$(mktemp -d)
chmod 755 "$work"
installed=0
made_user=0
cleanup() {
    [ "$installed" = 0 ] || dpkg --purge quorvel >/dev/null || true
    [ "$made_user" = 0 ] || userdel --remove "$user" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

if [ -n "${QV_PACKAGE_DIR:-}" ]; then
    step "taking the package built in $QV_PACKAGE_DIR"
    mkdir "$work/deb"
    cp "$QV_PACKAGE_DIR"/quorvel_*.deb "$work/deb/"
else
    step "building the package"
    scripts/package "$work/deb"
fi

step "installing it with apt-get"
if dpkg-query -W -f='${Status}' quorvel 2>/dev/null | grep -q 'install ok installed'; then
    echo "note: purging the quorvel package an earlier run left installed"
    dpkg --purge quorvel >/dev/null
fi
# Debian's slimmed images (Docker's among them) install no manual pages: a path-exclude in
# /etc/dpkg/dpkg.cfg.d. That setting stays as it is; this one install lets quorvel's pages in.
pages=()
excluding=$(grep -lsE '^path-exclude[= ]+/usr/share/man' /etc/dpkg/dpkg.cfg.d/* || true)
if [ -n "$excluding" ]; then
    echo "note: dpkg leaves out /usr/share/man on this machine ($excluding);" \
        "quorvel's manual pages are let through for this install only"
    for page in quorvel qvault; do
        pages+=(-o "DPkg::Options::=--path-include=/usr/share/man/man1/$page.1.gz")
    done
fi
installed=1
(cd "$work/deb" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${pages[@]}" ./quorvel_*.deb)
version=$(dpkg-query -W -f='${Version}' quorvel)

step "an ordinary user starts it from the menu entry"
if ! id "$user" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$user"
    made_user=1
    touch "$(getent passwd "$user" | cut -d: -f6)/.quorvel-ci"
fi
home=$(getent passwd "$user" | cut -d: -f6)
# The account is this test's own (it carries the mark made with it): each run begins without a
# vault, as a new user does. Any other account of that name is left alone.
[ -e "$home/.quorvel-ci" ] || fail "$user exists and is not this test's own account"
rm -rf "$home/.local/share/quorvel"
# What the user runs must be readable by the user: the session script and the suite.
mkdir "$work/tools" "$work/run"
cp scripts/desktop-session tests/desktop/desktop_suite.py "$work/tools/"
chown "$user:" "$work/run"
chmod 700 "$work/run"
shots=()
if [ -n "${QV_DESKTOP_SHOTS:-}" ]; then
    mkdir -p "$QV_DESKTOP_SHOTS"
    chmod 777 "$QV_DESKTOP_SHOTS"
    shots=(QV_DESKTOP_SHOTS="$(cd "$QV_DESKTOP_SHOTS" && pwd)")
fi
as_user() {
    runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
        PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$work/run" "${shots[@]}" \
        "$@"
}
as_user "$work/tools/desktop-session" /usr/bin/python3 "$work/tools/desktop_suite.py" \
    --installed installed_package
vault=$home/.local/share/quorvel/qv.mdb
[ "$(stat -c '%a %U' "$vault")" = "600 $user" ] || fail "the vault is $(stat -c '%a %U' "$vault")"
[ "$(stat -c '%a %U' "$(dirname "$vault")")" = "700 $user" ] || fail "its folder is not owner-only"

step "qvault, its manual page and its completion, for that user"
[ "$(as_user qvault --version)" = "qvault $version" ] || fail "qvault --version: $(as_user qvault --version)"
[ "$(as_user quorvel --version)" = "quorvel $version" ] || fail "quorvel --version"
[ "$(as_user qvault check "$vault")" = "$(printf 'passwords: 1\naccounts: 0')" ] ||
    fail "qvault check of the user's vault: $(as_user qvault check "$vault")"
as_user qvault --help | grep -q "quorvel/qv.mdb" || fail "qvault --help does not say where the vault is"
manual=$(as_user env MANWIDTH=100 MANPAGER=cat man qvault 2>&1) || fail "man qvault: $manual"
commands=$(as_user qvault --help | sed -n 's/^  \([a-z][a-z]*\) .*/\1/p')
for command in $commands; do
    grep -q "^   qvault $command" <<<"$manual" || fail "man qvault has no section for $command"
done
as_user env MANPAGER=cat man quorvel | grep -q "quorvel/qv.mdb" || fail "man quorvel"
offered=$(as_user bash -c 'source /usr/share/bash-completion/completions/qvault
    COMP_WORDS=(qvault ""); COMP_CWORD=1; _qvault; printf "%s\n" "${COMPREPLY[@]}"' | sort | xargs)
[ "$offered" = "$(printf '%s\n' $commands --help --version | sort | xargs)" ] ||
    fail "qvault <Tab> offers: $offered"
echo "qvault <Tab>: $offered"

step "removing and purging the package keeps the user's vault"
before=$(sha256sum "$vault")
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq quorvel >/dev/null
[ ! -e /usr/bin/quorvel ] || fail "quorvel is still installed after the removal"
[ "$(sha256sum "$vault")" = "$before" ] || fail "the removal changed the user's vault"
# The package has no configuration files, so the removal left nothing for apt to purge; dpkg
# purges whatever is left (nothing at all, it says, when that is so).
dpkg --purge quorvel
installed=0
! dpkg-query -W -f='${Status}' quorvel 2>/dev/null | grep -qv 'not-installed' || fail "not purged"
[ "$(sha256sum "$vault")" = "$before" ] || fail "the purge changed the user's vault"
echo "installed package: all checks passed"
