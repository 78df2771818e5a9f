#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Run by foreign_arch.sh inside the root of the other architecture, under
# the emulator: the package installed, the demo, and --apply after CUPS
# replaced a PPD. The root is a scratch one of the test's own.
#   in_root.sh PACKAGE.deb
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fixture=$here/../fixtures/vq-k20-80.ppd
# shellcheck source=tests/checks.sh
source "$here/../checks.sh"

dpkg -i "$1" >/dev/null
tool=/usr/sbin/zor_set_custompage
"$tool" --version
check "the package's tool is of this root's architecture" same "$(elf_machine "$tool")" "$(elf_machine /bin/bash)"

demo=$(ZOR_SET_CUSTOMPAGE=$tool "$here/../../scripts/demo.sh" 120)
echo "$demo"
check "the demo sets 120 mm" grep -qx 'Custom paper setting completion' <<<"$demo"
check "and shows the new size" grep -q '^new: .*72mm \* 120mm' <<<"$demo"

mkdir -p /etc/cups/ppd
install -m 0640 -g lp "$fixture" /etc/cups/ppd/Receipt.ppd
check "a set run" test "$("$tool" Receipt 150)" = "Custom paper setting completion"
check "keeps its length" grep -qx 'Receipt 150' /var/lib/zor-set-custompage/kept-lengths
# As cupsd replaces a PPD: a new file renamed over the old one.
install -m 0640 -g lp "$fixture" /etc/cups/ppd/Receipt.ppd.N
mv /etc/cups/ppd/Receipt.ppd.N /etc/cups/ppd/Receipt.ppd
check "--apply after the PPD was replaced" test "$("$tool" --apply)" = "Receipt: set to 150mm"
check "sets the kept length again" grep -q '72mm \* 150mm' /etc/cups/ppd/Receipt.ppd
check "and leaves the PPD root:lp 0640" test "$(stat -c %U:%G:%a /etc/cups/ppd/Receipt.ppd)" = root:lp:640
finish
