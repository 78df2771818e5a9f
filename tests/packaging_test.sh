#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Checks what gets installed: `cmake --install` with a prefix and DESTDIR,
# the Debian package (its fields, contents, maintainer scripts, lintian's
# verdict, and the same bytes when built again), the installed binary's
# usage path, and the manual page's rendering.
#   packaging_test.sh SOURCE_DIR BUILD_DIR PACKAGE_DIR
# PACKAGE_DIR holds what tests/debian_package.sh built.
set -uo pipefail
source_dir=$1 build_dir=$2 package_dir=$3
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
work=$(mktemp -d /var/tmp/zor-packaging-XXXXXX)
trap 'rm -rf "$work"' EXIT

# shellcheck source=tests/checks.sh
source "$(dirname "$0")/checks.sh"

usage='Argument error
Usage: zor_set_custompage [CUPS PrinterName] [Height]
    [CUPS PrinterName] : PPD FileName
                         see /etc/cups/ppd directory
    [Height] : Paper Length (Unit=mm)
status 255'
files_below() { (cd "$1" && find . -type f | sed 's|^\./||' | sort); }

# cmake --install, with a prefix and with DESTDIR.
for prefix in /usr/local /opt/zor; do
  DESTDIR=$work/destdir cmake --install "$build_dir" --prefix "$prefix" >/dev/null
  check "cmake --install --prefix $prefix" same "$(files_below "$work/destdir")" "$(printf '%s\n' \
    "${prefix#/}/lib/systemd/system/zor-set-custompage-apply.path" \
    "${prefix#/}/lib/systemd/system/zor-set-custompage-apply.service" \
    "${prefix#/}/sbin/zor_set_custompage" \
    "${prefix#/}/share/bash-completion/completions/zor_set_custompage" \
    "${prefix#/}/share/doc/zor-set-custompage/RELIABILITY.md.gz" \
    "${prefix#/}/share/doc/zor-set-custompage/changelog.gz" \
    "${prefix#/}/share/doc/zor-set-custompage/copyright" \
    "${prefix#/}/share/man/man8/zor_set_custompage.8.gz")"
  check "installed binary under $prefix prints its usage" \
    same "$("$work/destdir$prefix/sbin/zor_set_custompage" 2>&1; echo "status $?")" "$usage"
  rm -rf "$work/destdir"
done

# The Debian package, as dpkg-buildpackage made it (ctest debian_package).
deb=$package_dir/zor-set-custompage_${version}_$(dpkg --print-architecture).deb
check "dpkg-buildpackage built the package" test -f "$deb"
check "the version debian/changelog gives is the build's" same "$version" \
  "$(sed -n 's/^project(zor_set_custompage VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")"
# The manual says what --version prints, and heads its pages with it.
check "and the manual's, in its heading and where it quotes --version" same \
  "$(grep -o 'zor_set_custompage [0-9][0-9.]*' "$source_dir/doc/zor_set_custompage.8" | sort -u)" \
  "zor_set_custompage $version"
# packaging/build-deps.txt, which the README installs, holds what
# debian/control needs to build the package.
missing_deps=$(sed -n '/^Build-Depends:/,/^[A-Z]/p' "$source_dir/debian/control" | sed '$d' |
  sed 's/^Build-Depends://' | tr ',' '\n' | sed 's/[(|].*//; s/^ *//; s/ *$//' | grep -v -e '^$' -e '^debhelper-compat' |
  while read -r dep; do grep -qx "$dep" "$source_dir/packaging/build-deps.txt" || echo "$dep"; done)
check "build-deps.txt holds each build dependency" same "$missing_deps" ""
if [ -f "$deb" ]; then
  field() { dpkg-deb -f "$deb" "$1"; }
  check "package name" same "$(field Package)" "zor-set-custompage"
  check "section" same "$(field Section)" "admin"
  check "maintainer" grep -qE '^[^<]+ <[^@>]+@[^>]+>$' <<<"$(field Maintainer)"
  check "dependencies found by shlibdeps" grep -q 'libc6 (>=' <<<"$(field Depends)"
  check "and no libcups, which the tool does without" bash -c "! grep -q libcups <<<'$(field Depends)'"
  check "package contents" same "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)" "$(printf '%s\n' \
    ./usr/lib/systemd/system/zor-set-custompage-apply.path \
    ./usr/lib/systemd/system/zor-set-custompage-apply.service \
    ./usr/sbin/zor_set_custompage \
    ./usr/share/bash-completion/completions/zor_set_custompage \
    ./usr/share/doc/zor-set-custompage/RELIABILITY.md.gz \
    ./usr/share/doc/zor-set-custompage/changelog.gz \
    ./usr/share/doc/zor-set-custompage/copyright \
    ./usr/share/man/man8/zor_set_custompage.8.gz | sort)"
  dpkg-deb -e "$deb" "$work/control"
  check "the units are enabled and started by debhelper's scripts" \
    grep -q "Automatically added by dh_installsystemd" "$work/control/postinst"
  # The maintainer scripts run in a namespace of their own, with systemd's
  # tools stood in for by ones that log what they are asked, a scratch
  # /run that says systemd runs, and a scratch /var/lib.
  mkdir -p "$work/fake"
  for tool in deb-systemd-invoke deb-systemd-helper systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$work/asked" >"$work/fake/$tool"
    chmod +x "$work/fake/$tool"
  done
  maintainer_script() {  # maintainer_script SCRIPT ARGS...: what it asked of systemd's tools
    : >"$work/asked"
    unshare --mount --propagation private bash -euc 'mount -t tmpfs tmpfs /run; mkdir -p /run/systemd/system
      mount -t tmpfs tmpfs /var/lib; mkdir /var/lib/zor-set-custompage; : >/var/lib/zor-set-custompage/kept-lengths
      PATH=$1:$PATH "${@:3}" >/dev/null; test -e /var/lib/zor-set-custompage || echo "state removed" >>"$2"' \
      _ "$work/fake" "$work/asked" "$work/control/$1" "${@:2}"
    cat "$work/asked"
  }
  stops="deb-systemd-invoke stop zor-set-custompage-apply.path zor-set-custompage-apply.service"
  check "the units are stopped before the package is replaced, by an older version too" \
    grep -qx "$stops" <<<"$(maintainer_script prerm upgrade 1.2.0)"
  check "and when it is removed" grep -qx "$stops" <<<"$(maintainer_script prerm remove)"
  check "a purge removes the kept lengths" grep -qx "state removed" <<<"$(maintainer_script postrm purge)"
  check "a removal keeps them" bash -c '! grep -qx "state removed"' <<<"$(maintainer_script postrm remove)"
  check "a purge into DPKG_ROOT removes them there, and leaves this root's" \
    unshare --mount --propagation private bash -euc 'mount -t tmpfs tmpfs /run; mkdir -p /run/systemd/system
      mount -t tmpfs tmpfs /var/lib; mkdir /var/lib/zor-set-custompage
      other=$(mktemp -d /run/root-XXXXXX); mkdir -p "$other/var/lib/zor-set-custompage"
      PATH=$1:$PATH DPKG_ROOT=$other "$2" purge >/dev/null
      test -d /var/lib/zor-set-custompage && test ! -e "$other/var/lib/zor-set-custompage"' \
    _ "$work/fake" "$work/control/postrm"
  dpkg-deb -x "$deb" "$work/root"
  check "packaged binary prints its usage" \
    same "$("$work/root/usr/sbin/zor_set_custompage" 2>&1; echo "status $?")" "$usage"
  check "packaged manual page is the one written" \
    cmp -s <(zcat "$work/root/usr/share/man/man8/zor_set_custompage.8.gz") "$source_dir/doc/zor_set_custompage.8"
  # The manual sends its reader there.
  check "and so is the reliability document it names" \
    cmp -s <(zcat "$work/root/usr/share/doc/zor-set-custompage/RELIABILITY.md.gz") "$source_dir/doc/RELIABILITY.md"
  if command -v lintian >/dev/null; then
    # The source package, the binary ones and the build's record alike.
    lintian --fail-on error,warning "$package_dir"/*.changes >"$work/lintian.log" 2>&1
    check "lintian passes the packages" same "$?" 0
    check "lintian reports no error or warning" same "$(grep -E '^[EW]:' "$work/lintian.log")" ""
    # The same package with its binary unstripped must fail: the check bites.
    dpkg-deb -R "$deb" "$work/unstripped"
    cp "$build_dir/zor_set_custompage" "$work/unstripped/usr/sbin/zor_set_custompage"
    (cd "$work/unstripped" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | xargs -0 md5sum >DEBIAN/md5sums)
    dpkg-deb -b "$work/unstripped" "$work/unstripped.deb" >/dev/null
    lintian --fail-on error,warning "$work/unstripped.deb" >"$work/lintian.unstripped.log" 2>&1
    check "lintian fails an unstripped binary" [ "$?" != 0 ]
    check "for that alone" same "$(grep -E '^[EW]:' "$work/lintian.unstripped.log")" \
      "E: zor-set-custompage: unstripped-binary-or-object [usr/sbin/zor_set_custompage]"
  else
    check "lintian is installed" false
  fi
  # Reproducible: built again elsewhere, later, the packages are the same
  # bytes; diffoscope shows how they differ where they do not.
  "$(dirname "$0")/debian_package.sh" "$source_dir" "$work/again/elsewhere" || check "the package builds again" false
  for built in "$package_dir"/*.deb "$package_dir"/*.tar.*; do
    again=$work/again/elsewhere/$(basename "$built")
    if cmp -s "$built" "$again"; then
      check "built again, $(basename "$built") is the same" true
    else
      check "built again, $(basename "$built") is the same" false
      command -v diffoscope >/dev/null && diffoscope --text - "$built" "$again" | head -n 60
    fi
  done
fi

# Hardened as Debian builds: every flag that dpkg-buildflags gives with
# hardening=+all is given to every source of what ships, and
# hardening-check finds each protection in the binary.
if command -v dpkg-buildflags >/dev/null && command -v hardening-check >/dev/null; then
  wanted=$(for kind in CPPFLAGS CXXFLAGS LDFLAGS; do
    DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$kind"
  done | tr ' ' '\n' | grep -E '^-(fstack-protector|fstack-clash|fcf-|D_FORTIFY|Wformat|Werror=format|Wdate-time)' | sort -u)
  missing=$(python3 - "$build_dir/compile_commands.json" "$source_dir" $wanted <<'PY'
import json, sys
commands, source, wanted = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3:]
for entry in commands:
    path = entry["file"]
    shipped = path.startswith(source) and "/tests/" not in path and not path.endswith("_test.cpp") \
        and "/fuzz/" not in path and "/bench/" not in path
    if shipped:
        for flag in wanted:
            if flag not in entry["command"].split():
                print(path, "lacks", flag)
PY
)
  check "every shipped source gets Debian's hardening flags" same "$missing" ""
  # Stack-clash code shows only where a frame is large (unknown is no
  # failure), and control-flow
  # marking needs every object marked, the C++ runtime linked in too, which
  # Debian 12 does not build so: both lie beyond what its dpkg-buildflags gives.
  # Branch protection is what -mbranch-protection gives (arm64); Debian 13's
  # hardening-check asks for it where dpkg-buildflags does not, as on amd64.
  skip=(--nocfprotection)
  if grep -q -- --nobranchprotection <<<"$(hardening-check --help 2>&1)" &&
    ! DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS | grep -q -- -mbranch-protection; then
    echo "hardening-check: branch protection not looked for: dpkg-buildflags does not ask for it here"
    skip+=(--nobranchprotection)
  fi
  check "hardening-check finds every protection in the tool" \
    hardening-check --quiet "${skip[@]}" "$build_dir/zor_set_custompage"
else
  check "dpkg-buildflags and hardening-check (devscripts) are installed" false
fi

# The watch reads PPDs as root: systemd rates what its unit leaves open at
# 2.0 or lower, as the hardened services systemd ships.
service=$source_dir/packaging/systemd/zor-set-custompage-apply.service
exposure=$(systemd-analyze security --offline=yes "$service" 2>&1 | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\) .*/\1/p')
echo "the watch's exposure as systemd rates it: $exposure"
check "systemd rates the watch's exposure 2.0 or lower" [ "${exposure/./}" -le 20 ]

# The manual page renders without a warning.
check "groff finds nothing to warn about" same "$(groff -t -man -ww -z "$source_dir/doc/zor_set_custompage.8" 2>&1)" ""
check "man finds nothing to warn about" \
  same "$(MANWIDTH=80 man --warnings -l "$source_dir/doc/zor_set_custompage.8" 2>&1 >/dev/null)" ""

finish
