#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The Ansible collection on a fleet of three tills, as a shop runs it: each
# host is an SSH server on its own loopback port, started in its own private
# mount namespace with its own scratch /etc/cups, its own private scheduler
# with its receipt queues, named as each till names them (Receipt; POS1 and
# POS2; till-printer, beside Label of a model the tool does not support),
# and the tool installed in /usr/local/sbin. Ansible installs the
# collection's tarball offline and reaches the hosts over SSH.
# Nothing of the machine's own /etc/cups, SSH configuration or scheduler is
# used: sshd and ssh read only the files written here.
#   fleet_test.sh TOOL COLLECTION_TARBALL FIXTURE_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=tests/sandbox.sh
source "$here/sandbox.sh"
in_private_namespace "$@"
tool=$1 tarball=$2 fixtures=$3
# shellcheck source=tests/checks.sh
source "$here/checks.sh"
# shellcheck source=tests/cups/private_cupsd.sh
source "$here/cups/private_cupsd.sh"
for command in ansible-playbook ansible-galaxy ansible-doc ansible /usr/sbin/sshd ssh ssh-keygen cupsd lpadmin ipptool; do
  command -v "$command" >/dev/null || die "$command is missing: install ansible-core, openssh-server, openssh-client, cups"
done
[ -x "$tool" ] || die "no tool at $tool"

work=$(mktemp -d /tmp/zor-fleet-XXXXXX)
chmod 0755 "$work"
hosts=(till1 till2 till3)
cleanup() {
  local host pid
  for host in "${hosts[@]}"; do
    for pid in "$work/$host/cupsd.pid" "$work/$host/sshd.pid"; do
      [ -s "$pid" ] && kill -TERM "$(cat "$pid")" 2>/dev/null
    done
  done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
[ -n "${ZOR_FLEET_KEEP:-}" ] && trap - EXIT

# The tool as the hosts have it installed.
mkdir -p "$work/sbin" "$work/empty"
install -m 0755 "$tool" "$work/sbin/zor_set_custompage"

# Keys: the controller's, and one host key that known_hosts pins.
ssh-keygen -q -t ed25519 -N '' -C fleet-controller -f "$work/controller_key" || die "ssh-keygen failed"
ssh-keygen -q -t ed25519 -N '' -C fleet-host -f "$work/host_key" || die "ssh-keygen failed"
cp "$work/controller_key.pub" "$work/authorized_keys"

sed 's/^\*ModelName: ".*"/*ModelName: "VQ-K99 (80mm)"/' "$fixtures/vq-k20-80.ppd" >"$work/unsupported.ppd"
# start_host NAME QUEUE...: an sshd and a cupsd in a mount namespace of
# their own; the first queue is the one the plays that name one queue set.
start_host() {
  local name=$1 dir=$work/$1 ssh_port cups_port
  shift
  ssh_port=$(free_port)
  cups_port=$(free_port)
  mkdir -p "$dir"
  make_cups_world "$dir" /run/cups/cups.sock "$cups_port"
  cat >"$dir/sshd_config" <<CONF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile $dir/sshd.pid
Subsystem sftp internal-sftp
CONF
  # In the namespace: the scratch /etc/cups, a fresh /run (sshd's
  # privilege separation directory, the scheduler's socket) and the tool.
  unshare --mount --propagation private bash -c '
    set -eu
    dir=$1 fixture=$2 sbin=$3 here=$4 unsupported=$5
    shift 5
    source "$here/sandbox.sh"
    source "$here/cups/private_cupsd.sh"
    bind_scratch "$dir/etc" /etc/cups
    private_kept_lengths "$dir/kept"
    mount_fresh tmpfs mode=0755 /run
    mkdir -p /run/sshd /run/cups
    bind_scratch "$sbin" /usr/local/sbin
    export CUPS_SERVER=/run/cups/cups.sock
    start_cupsd "$dir"
    echo "$cupsd_pid" >"$dir/cupsd.pid"
    for queue in "$@"; do
      ppd=$fixture
      [ "$queue" = Label ] && ppd=$unsupported
      lpadmin -p "$queue" -E -v file:///dev/null -P "$ppd" 2>/dev/null
    done
    exec /usr/sbin/sshd -D -e -f "$dir/sshd_config"
  ' "host $name" "$dir" "$fixtures/vq-k20-80.ppd" "$work/sbin" "$here" "$work/unsupported.ppd" "$@" \
    >"$dir/host.log" 2>&1 &
  echo "$name ansible_host=127.0.0.1 ansible_port=$ssh_port cups_port=$cups_port receipt_queue=$1" >>"$work/inventory"
  for _ in $(seq 1 600); do
    [ -s "$dir/sshd.pid" ] && (: >"/dev/tcp/127.0.0.1/$ssh_port") 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$dir/host.log" >&2
  die "host $name did not start"
}
echo "[tills]" >"$work/inventory"
start_host till1 Receipt
start_host till2 POS1 POS2
start_host till3 till-printer Label
while read -r name _ ssh_port _; do
  [ "$name" = "[tills]" ] && continue
  echo "[127.0.0.1]:${ssh_port#ansible_port=} $(cut -d' ' -f1,2 "$work/host_key.pub")" >>"$work/known_hosts"
done <"$work/inventory"

# The controller: its own configuration, home and temporary files.
mkdir -p "$work/home" "$work/collections"
export HOME=$work/home ANSIBLE_CONFIG=$work/ansible.cfg
cat >"$ANSIBLE_CONFIG" <<CONF
[defaults]
inventory = $work/inventory
collections_path = $work/collections
remote_user = root
remote_tmp = $work/remote-tmp
local_tmp = $work/local-tmp
interpreter_python = /usr/bin/python3
host_key_checking = True
stdout_callback = fleet_results
callback_plugins = $here/fleet
forks = 3
[ssh_connection]
pipelining = True
ssh_args = -F /dev/null -o UserKnownHostsFile=$work/known_hosts -o GlobalKnownHostsFile=/dev/null -o IdentityFile=$work/controller_key -o IdentitiesOnly=yes -o ControlMaster=auto -o ControlPersist=30s
control_path_dir = $work/cp
CONF

echo "== the collection's tarball, installed offline"
check "the build made the tarball" test -f "$tarball"
ansible-galaxy collection install "$tarball" -p "$work/collections" >"$work/install.log" 2>&1
check "ansible-galaxy installs it" test -f "$work/collections/ansible_collections/zor/receipt/plugins/modules/custom_paper_info.py"
# What ansible-doc reads of the module, as JSON: its text differs from one
# ansible-core to the next.
doc_has() {  # doc_has PYTHON_EXPRESSION: true of d, the module's documentation
  ansible-doc --json zor.receipt.custom_paper 2>/dev/null |
    /usr/bin/python3 -c 'import json, sys; d = json.load(sys.stdin)["zor.receipt.custom_paper"]; sys.exit(0 if eval(sys.argv[1]) else 1)' "$1"
}
check "ansible-doc reads the module" doc_has '"queue" in d["doc"]["options"]'
check "with its examples" doc_has '"zor.receipt.custom_paper:" in d["examples"]'
check "and what it returns" doc_has '"rc" in d["return"]'

cat >"$work/set.yml" <<'PLAY'
- name: Receipt paper on every till
  hosts: tills
  gather_facts: false
  tasks:
    - name: The receipt queue's length
      zor.receipt.custom_paper:
        queue: "{{ receipt_queue }}"
        length: "{{ length }}"
PLAY
# play_task PLAYBOOK TASK ARGS...: runs the playbook; one line a host for
# the task: NAME changed|ok|failed [MSG]
play_task() {
  local playbook=$1 task=$2
  shift 2
  ansible-playbook "$playbook" "$@" >"$work/play.json" 2>"$work/play.err"
  last_task "$task"
}
# last_task TASK: the same, for another task of the last play
last_task() {
  python3 - "$work/play.json" "$1" <<'PY'
import json, sys
result = json.load(open(sys.argv[1]))
for host, outcome in sorted(result[sys.argv[2]].items()):
    state = "failed" if outcome.get("failed") else "changed" if outcome.get("changed") else "ok"
    line = host + " " + state
    if outcome.get("failed"):
        line += " rc=%s %s" % (outcome.get("rc"), outcome.get("msg"))
    print(line)
    diff = outcome.get("diff", {})
    if isinstance(diff, dict) and diff.get("prepared"):
        with open(sys.argv[1] + "." + host + ".diff", "w") as out:
            out.write(diff["prepared"])
PY
}
play() { play_task "$work/set.yml" "The receipt queue's length" "$@"; }
receipt_queue_of() { sed -n "s/^$1 .*receipt_queue=\([^ ]*\).*/\1/p" "$work/inventory"; }
ppd_of() { echo "$work/$1/etc/ppd/$(receipt_queue_of "$1").ppd"; }
stamps() { for ppd in "$work"/till*/etc/ppd/*.ppd; do stat -c "$ppd %i %Y.%y" "$ppd"; done; }
cups_port_of() { sed -n "s/^$1 .*cups_port=\([0-9]*\).*/\1/p" "$work/inventory"; }
media_of() { media_of_port "$(cups_port_of "$1")" "$(receipt_queue_of "$1")" media-supported; }
every_host() { printf '%s\n' "${hosts[@]/%/ $1}"; }

echo "== 120 mm on all three"
# Ansible's default transport once (the module copied over, then run); the
# other plays pipe it to the host's Python, as fleets mostly configure.
check "each host reports changed" same "$(ANSIBLE_PIPELINING=False play -e length=120)" "$(every_host changed)"
for host in "${hosts[@]}"; do
  check "$host: the PPD holds 120 mm" grep -q '^\*PaperDimension SELECTPAPERXXMM: "204 340"' "$(ppd_of "$host")"
  check "$host: its scheduler lists the new size at once" grep -qx 'custom_71.97x119.94mm_71.97x119.94mm' <<<"$(media_of "$host")"
done

echo "== the same play again"
before=$(stamps)
check "no host changed" same "$(play -e length=120)" "$(every_host ok)"
check "no PPD written: inodes and times as they were" same "$(stamps)" "$before"

echo "== check mode with 150 mm"
cp "$(ppd_of till1)" "$work/till1.before"
check "each host would change" same "$(play -e length=150 --check --diff)" "$(every_host changed)"
check "and shows the diff" grep -qx '+\*PaperDimension SELECTPAPERXXMM: "204 425"' "$work/play.json.till1.diff"
check "which patch turns into what a run writes" bash -c "patch --quiet -o '$work/till1.patched' '$work/till1.before' '$work/play.json.till1.diff' &&
  sed 's/204 340/204 425/; s/72mm \* 120mm/72mm * 150mm/; s/204.0 340.0/204.0 425.0/' '$work/till1.before' | cmp -s - '$work/till1.patched'"
check "no PPD touched" same "$(stamps)" "$before"

echo "== every till's receipt queues, whatever their names, from the inventory"
cat >"$work/inventory.yml" <<'PLAY'
- name: Receipt paper on every till, whatever its queues are called
  hosts: tills
  gather_facts: false
  tasks:
    - name: The till's receipt queues
      zor.receipt.custom_paper_info:
      register: receipt
    - name: Queues the tool does not set
      ansible.builtin.debug:
        msg: "{{ item.queue }}: {{ item.problem }}"
      loop: "{{ receipt.queues | rejectattr('supported') }}"
      loop_control:
        label: "{{ item.queue }}"
    - name: Every supported queue at the length
      zor.receipt.custom_paper:
        queue: "{{ item.queue }}"
        length: "{{ length }}"
      loop: "{{ receipt.queues | selectattr('supported') }}"
      loop_control:
        label: "{{ item.queue }}"
PLAY
cp "$work/till3/etc/ppd/Label.ppd" "$work/label.before"
check "the supported queues of each till are set" \
  same "$(play_task "$work/inventory.yml" "Every supported queue at the length" -e length=140)" "$(every_host changed)"
check "the inventory changes nothing" same "$(last_task "The till's receipt queues")" "$(every_host ok)"
for ppd in till1/etc/ppd/Receipt.ppd till2/etc/ppd/POS1.ppd till2/etc/ppd/POS2.ppd till3/etc/ppd/till-printer.ppd; do
  check "$ppd holds 140 mm" grep -q '72mm \* 140mm' "$work/$ppd"
done
check "the unsupported queue is reported" \
  grep -q 'Label: This ModelName(VQ-K99 (80mm)) is not supported' "$work/play.json"
check "and not set" cmp -s "$work/till3/etc/ppd/Label.ppd" "$work/label.before"
before=$(stamps)
check "the same play again changes nothing" \
  same "$(play_task "$work/inventory.yml" "Every supported queue at the length" -e length=140)" "$(every_host ok)"
check "the inventory lists what each till keeps, set in the run before" \
  same "$(python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["The till'"'"'s receipt queues"]["till2"]; print(sorted((q["queue"], q["kept_length_mm"]) for q in r["queues"]))' "$work/play.json")" \
  "[('POS1', 140), ('POS2', 140)]"
check "and writes no PPD: inodes and times as they were" same "$(stamps)" "$before"
check "check mode with 150 mm would change each till" \
  same "$(play_task "$work/inventory.yml" "Every supported queue at the length" -e length=150 --check --diff)" "$(every_host changed)"
check "and touches no PPD" same "$(stamps)" "$before"

echo "== state absent: a kept length forgotten, the PPD left"
cat >"$work/forget.yml" <<'PLAY'
- name: Keep no receipt length
  hosts: tills
  gather_facts: false
  tasks:
    - name: Forget the receipt queue's length
      zor.receipt.custom_paper:
        queue: "{{ receipt_queue }}"
        state: absent
PLAY
kept_of() { grep -c "^$(receipt_queue_of "$1") " "$work/$1/kept/kept-lengths"; }
check "check mode would forget on each till" same "$(play_task "$work/forget.yml" "Forget the receipt queue's length" --check)" "$(every_host changed)"
check "and forgets nothing" same "$(kept_of till1)$(kept_of till2)$(kept_of till3)" 111
before=$(stamps)
check "each till forgets" same "$(play_task "$work/forget.yml" "Forget the receipt queue's length")" "$(every_host changed)"
check "and keeps the length no longer" same "$(kept_of till1)$(kept_of till2)$(kept_of till3)" 000
check "the same play again changes nothing" same "$(play_task "$work/forget.yml" "Forget the receipt queue's length")" "$(every_host ok)"
check "no PPD was touched" same "$(stamps)" "$before"

echo "== kept lengths found as the tool finds them"
# The tool, as CUPS, takes A to Z in any case and every other byte as it is:
# CAFÉ and café are two queues, CAFÉ and cAfÉ one.
forget_on_till1() {  # forget_on_till1 QUEUE [OPTIONS]: till1's outcome
  play_task "$work/forget.yml" "Forget the receipt queue's length" -l till1 -e "receipt_queue=$1" "${@:2}"
}
printf 'CAF\xc3\x89 120\n' >>"$work/till1/kept/kept-lengths"
check "café in check mode: nothing to forget" same "$(forget_on_till1 café --check)" "till1 ok"
check "café: nothing forgotten" same "$(forget_on_till1 café)" "till1 ok"
check "CAFÉ is kept still" grep -qx 'CAFÉ 120' "$work/till1/kept/kept-lengths"
check "cAfÉ in check mode: CAFÉ would be forgotten" same "$(forget_on_till1 cAfÉ --check)" "till1 changed"
check "cAfÉ: CAFÉ forgotten" same "$(forget_on_till1 cAfÉ)" "till1 changed"
check "and no longer kept" bash -c "! grep -q '^CAFÉ ' '$work/till1/kept/kept-lengths'"
# A list that cannot be read is never taken for an empty one.
mv "$work/till1/kept/kept-lengths" "$work/kept-lengths.till1"
mkdir "$work/till1/kept/kept-lengths"
unreadable='/var/lib/zor-set-custompage/kept-lengths: not a regular file'
play_task "$work/inventory.yml" "The till's receipt queues" -l till1 -e length=140 >/dev/null
check "the inventory of a till whose list cannot be read says why" \
  same "$(python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["The till'"'"'s receipt queues"]["till1"]; print(r["kept"], r["kept_error"], r["warnings"])' "$work/play.json")" \
  "None $unreadable ['The kept lengths could not be read: $unreadable']"
check "state absent there fails, saying why" same "$(forget_on_till1 Receipt)" "till1 failed rc=0 The kept lengths could not be read: $unreadable"
rmdir "$work/till1/kept/kept-lengths"
mv "$work/kept-lengths.till1" "$work/till1/kept/kept-lengths"
# PPDs that cannot be listed: the tool's JSON document says why.
mv "$work/till1/etc/ppd" "$work/ppd.till1" && : >"$work/till1/etc/ppd"
play_task "$work/inventory.yml" "The till's receipt queues" -l till1 -e length=140 >/dev/null
check "the inventory of a till whose PPDs cannot be listed fails, saying why" \
  same "$(python3 -c 'import json, sys; r = json.load(open(sys.argv[1]))["The till'"'"'s receipt queues"]["till1"]; print(r["failed"], r["rc"], r["msg"])' "$work/play.json")" \
  "True 255 The PPDs could not be listed: /etc/cups/ppd: Not a directory"
rm "$work/till1/etc/ppd" && mv "$work/ppd.till1" "$work/till1/etc/ppd"

echo "== one till with a model the tool does not support"
sed -i 's/^\*ModelName: ".*"/*ModelName: "VQ-K99 (80mm)"/' "$(ppd_of till3)"
cp "$(ppd_of till3)" "$work/till3.before"
check "till3 fails with the tool's message and status; the others change" same "$(play -e length=130)" "till1 changed
till2 changed
till3 failed rc=255 This ModelName(VQ-K99 (80mm)) is not supported"
check "till3's PPD is as it was" cmp -s "$(ppd_of till3)" "$work/till3.before"
check "the others hold 130 mm" grep -q '72mm \* 130mm' "$(ppd_of till1)" "$(ppd_of till2)"

echo "== a host without the tool"
missing=$(unshare --mount --propagation private bash -c '
  for dir in /usr/local/sbin /usr/local/bin /usr/sbin; do mount --bind "$1" "$dir"; done
  PATH=/usr/bin:/bin ansible localhost -c local -m zor.receipt.custom_paper -a "queue=Receipt length=100" 2>&1
' fleet "$work/empty")
check "fails, saying the tool was not found" grep -q "Failed to find required executable .*zor_set_custompage" <<<"$missing"

finish
