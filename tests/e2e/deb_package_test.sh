#!/usr/bin/env bash
# Checks the Debian package as a user gets it: its control data (the
# dependencies dpkg-shlibdeps found, the maintainer scripts), its files and
# their owners, lintian, the maintainer scripts where udev does not run, and
# the command line run from an unpacked copy of the package.
#   tests/e2e/deb_package_test.sh PATH/TO/vantrel_VERSION_amd64.deb VERSION
set -uo pipefail
checks=$(realpath "$(dirname "$0")/../support/checks.sh")

deb=$(realpath "$1")
version="$2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The session logs of these runs stay in the scratch directory.
export XDG_STATE_HOME="$work/state"
source "$checks"

[ "$(basename "$deb")" = "vantrel_${version}_amd64.deb" ] || fail "package file name: $(basename "$deb")"

# Control data: name, version, the shared libraries' packages, the scripts.
dpkg-deb -f "$deb" >control.txt || fail "no control data"
matches control.txt "^Package: vantrel$"
matches control.txt "^Version: ${version//./\\.}$"
matches control.txt "^Architecture: amd64$"
matches control.txt "^Section: utils$"
matches control.txt "^Maintainer: .+ <.+@.+>$"
depends=$(sed -n 's/^Depends: //p' control.txt)
for library in libc6 'libstdc\+\+6' libhidapi-hidraw0 libudev1 libqt6core6 libqt6widgets6; do
  grep -qE "(^|, )$library( |,|$)" <<<"$depends" || fail "Depends lacks $library: $depends"
done
dpkg-deb -e "$deb" control || fail "control archive does not unpack"
for script in postinst postrm; do
  [ -x "control/$script" ] || fail "no executable $script"
done
[ -s control/md5sums ] || fail "no md5sums"

# Files: where udev, the desktop and man read them, all owned by root.
dpkg-deb -c "$deb" >contents.txt || fail "no contents"
for file in usr/bin/vantrel usr/bin/vantrel-cli usr/bin/vantrel-devsim \
  usr/lib/udev/rules.d/70-vantrel.rules usr/share/applications/vantrel.desktop \
  usr/share/icons/hicolor/128x128/apps/vantrel.png usr/share/man/man1/vantrel-cli.1.gz \
  usr/share/doc/vantrel/copyright usr/share/doc/vantrel/changelog.gz; do
  grep -qE " \./$file$" contents.txt || fail "not in the package: $file"
done
awk '$2 != "root/root" { print }' contents.txt >owners.txt
[ ! -s owners.txt ] || fail "files not owned by root: $(cat owners.txt)"

# Lintian at its default level: no error, no warning.
lintian --fail-on error,warning "$deb" >lintian.txt 2>&1 || fail "lintian: $(cat lintian.txt)"

# The maintainer scripts never fail an installation or removal, even where
# udevadm is there and fails (udev not running, a container).
mkdir fakebin
printf '#!/bin/sh\necho "$@" >>"%s/udevadm.log"\nexit 1\n' "$work" >fakebin/udevadm
chmod +x fakebin/udevadm
for run in "postinst configure" "postrm remove" "postrm purge"; do
  read -r script argument <<<"$run"
  PATH="$work/fakebin:$PATH" sh "control/$script" "$argument" >script.txt 2>&1 ||
    fail "$run: exit $?: $(cat script.txt)"
done

# The programs from an unpacked copy, on the system's libraries.
dpkg-deb -x "$deb" root || fail "the package does not unpack"
zcat root/usr/share/man/man1/vantrel-cli.1.gz | grep -q '^\.TH VANTREL-CLI 1' || fail "man page"
mkdir backups
root/usr/bin/vantrel-cli --simulate --virtual-time --no-color --backup-dir backups upgrade \
  >upgrade.txt 2>&1
status=$?
[ $status -eq 0 ] || fail "upgrade from the package: exit $status: $(cat upgrade.txt)"
matches upgrade.txt "Update your device OK"
root/usr/bin/vantrel-devsim --help >devsim.txt 2>&1 || fail "vantrel-devsim --help: exit $?"
matches devsim.txt "Usage: vantrel-devsim"

finish "Debian package tests"
