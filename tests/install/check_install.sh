#!/bin/sh
# Checks an installation made with DESTDIR (and --strip):
#
#   check_install.sh DESTDIR PREFIX DOCS
#
# The program runs from where it was put and carries no symbols or debug
# information, every page and picture of DOCS (the source's docs/) is in
# share/doc/pelorand, the man page is a page about it with its files and
# where to read on,
# the unit names the installed program and, in a copy whose commands point
# into DESTDIR, passes systemd-analyze verify; the logrotate file passes
# logrotate's own check on a copy that rotates a log of our own.
set -eu
dest=$1
prefix=$2
docs=$3
fail() { echo "check_install: $*" >&2; exit 1; }

bin=$dest$prefix/bin/pelorand
man=$dest$prefix/share/man/man1/pelorand.1
unit=$dest$prefix/lib/systemd/system/pelorand.service
users=$dest$prefix/lib/sysusers.d/pelorand.conf
rotate=$dest/etc/logrotate.d/pelorand
for f in "$bin" "$man" "$unit" "$users" "$rotate"; do
    [ -f "$f" ] || fail "not installed: $f"
done
[ -x "$bin" ] || fail "not executable: $bin"
"$bin" --version | head -n 1 | grep -q '^pelorand [0-9]' || fail "$bin --version"
# Stripped: neither a symbol table nor debug information (the build's own
# binary, RelWithDebInfo, has both).
sections=$(readelf -S -W "$bin") || fail "readelf cannot read $bin"
for section in .symtab .debug_info .debug_line; do
    if echo "$sections" | grep -qF " $section "; then fail "$bin is not stripped: it has $section"; fi
done

doc=$dest$prefix/share/doc/pelorand
count=0
for f in "$docs"/*.md "$docs"/*.png; do
    [ -f "$f" ] || continue
    cmp -s "$f" "$doc/$(basename "$f")" || fail "$(basename "$f") of docs/ is not installed in $doc"
    count=$((count + 1))
done
[ "$count" -gt 0 ] || fail "no pages in $docs"
# The board font is served from within the program; its licence is
# installed beside the documentation.
licence=$docs/../lines/web/font/unifont-licence.txt
cmp -s "$licence" "$doc/unifont-licence.txt" || fail "the board font's licence is not installed in $doc"

grep -q '^\.TH PELORAND "1"' "$man" || fail "$man is not a man page of pelorand"
for command in "pelorand serve" "pelorand user set" "pelorand init"; do
    grep -q "^\.SS $command\$" "$man" || fail "$man has no section for $command"
done
# The sections that no --help gives: what the system directory holds and
# where to read on.
for section in FILES "SEE ALSO"; do
    grep -q "^\.SH \"\?$section\"\?\$" "$man" || fail "$man has no $section section"
done
for name in pelorand.toml users.db pelorand.log nodes/ calls/ text/ ssh_host_ed25519_key \
    "$prefix/share/doc/pelorand"; do
    grep -qF "$name" "$man" || fail "$man does not name $name"
done
if command -v man >/dev/null 2>&1; then
    MANWIDTH=80 man -l "$man" 2>/dev/null | grep -q 'serve callers over telnet' ||
        fail "man cannot show $man"
    MANWIDTH=80 man -l "$man" 2>/dev/null | grep -q 'ssh_host_ed25519_key' ||
        fail "man does not show the FILES of $man"
fi

grep -q "^ExecStart=$prefix/bin/pelorand serve" "$unit" || fail "$unit does not run $prefix/bin/pelorand"
grep -q '^StateDirectory=pelorand$' "$unit" || fail "$unit has no StateDirectory=pelorand"
grep -q '^u pelorand ' "$users" || fail "$users makes no user pelorand"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed "s|$prefix/bin/pelorand|$bin|g" "$unit" > "$work/pelorand.service"
grep -q "^ExecStart=$bin serve" "$work/pelorand.service" || fail "the copy's ExecStart"
# verify warns, and fails, on anything it cannot accept in the unit itself.
if ! systemd-analyze verify --man=no "$work/pelorand.service" > "$work/verify" 2>&1; then
    cat "$work/verify" >&2
    fail "systemd-analyze verify refused the unit"
fi
if grep -v 'Unit configuration has fatal\|^$' "$work/verify" | grep -q "pelorand.service"; then
    cat "$work/verify" >&2
    fail "systemd-analyze verify found fault with the unit"
fi

if command -v logrotate >/dev/null 2>&1; then
    : > "$work/pelorand.log"
    echo "a line" >> "$work/pelorand.log"
    sed "s|/var/lib/pelorand/pelorand.log|$work/pelorand.log|; s|systemctl .*|true|" "$rotate" \
        > "$work/rotate.conf"
    logrotate --debug --state "$work/state" "$work/rotate.conf" > "$work/rotate.out" 2>&1 ||
        { cat "$work/rotate.out" >&2; fail "logrotate refused $rotate"; }
    grep -q "rotating pattern: $work/pelorand.log" "$work/rotate.out" ||
        { cat "$work/rotate.out" >&2; fail "logrotate does not rotate the log"; }
fi
echo "installed: $bin (stripped), $count files in $doc, $man, $unit, $users, $rotate"
