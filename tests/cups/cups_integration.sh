#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Judges the tool's output with CUPS itself: a private cupsd with queues it
# created from our fixtures, libcups's PPD parser, cupstestppd, the PPD the
# scheduler serves, its IPP media list right after each run (the tool tells
# the scheduler) and after a restart, and real jobs through CUPS's own
# filters down to a driver filter of ours that reports each page's size.
#   cups_integration.sh TOOL PPD_PROBE FIXTURE_DIR RASTER_FILTER
# Runs in a private mount namespace with a scratch directory over /etc/cups.
set -uo pipefail

# shellcheck source=tests/sandbox.sh
source "$(dirname "$0")/../sandbox.sh"
in_private_namespace "$@"
tool=$1 probe=$2 fixtures=$3 raster_filter=$4
for command in cupsd lpadmin cupstestppd ipptool lp cupsdisable gs setpriv; do
  command -v "$command" >/dev/null || { echo "$command is missing: install cups cups-filters ghostscript cups-ipp-utils" >&2; exit 1; }
done
for filter in pstops gstoraster; do
  [ -x "/usr/lib/cups/filter/$filter" ] || { echo "CUPS filter $filter is missing: install cups-filters" >&2; exit 1; }
done

# shellcheck source=tests/checks.sh
source "$(dirname "$0")/../checks.sh"
# shellcheck source=tests/timing.sh
source "$(dirname "$0")/../timing.sh"
# shellcheck source=tests/cups/private_cupsd.sh
source "$(dirname "$0")/private_cupsd.sh"
has_line() { grep -qxF "$2" <<<"$1"; }   # has_line TEXT LINE
# An empty answer proves nothing: lacking a line needs some lines.
lacks_line() { [ -n "$1" ] && ! has_line "$@"; }

work=$(mktemp -d /tmp/zor-cups-XXXXXX)
cupsd_pid=
stop_cupsd() {
  [ -n "$cupsd_pid" ] || return 0
  kill -TERM "$cupsd_pid" 2>/dev/null
  wait "$cupsd_pid" 2>/dev/null
  cupsd_pid=
}
cleanup() {
  stop_cupsd
  umount /etc/cups 2>/dev/null
  [ -n "${ZOR_KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

# The scheduler's whole world lives in the scratch directory; our driver
# filter stands beside the system's. LogLevel debug: the log then holds
# what that filter reports of each page.
socket=$work/cups.sock
port=$(free_port)
make_cups_world "$work" "$socket" "$port" debug
# Without PeerCred, as some tills run: a run as root proves itself with the
# scheduler's root certificate, as CUPS's own clients (lpadmin here) do.
peer_credentials_off "$work"
install -m 0755 "$raster_filter" "$work/serverbin/filter/rastertozorvex"
bind_scratch "$work/etc" /etc/cups
private_kept_lengths "$work/kept"
export CUPS_SERVER=$socket CUPS_STATEDIR=$work/state

start_cupsd "$work" || exit 1
echo "cupsd $(dpkg-query -W -f '${Version}' cups-daemon 2>/dev/null) on $socket and 127.0.0.1:$port"

facts() { stat -c '%a %U:%G' "$1"; }
fail_lines() { cupstestppd -I filters "$1" 2>&1 | grep -F '**FAIL**' | sort -u; }

media_of() { media_of_port "$port" "$@"; }  # media_of QUEUE ATTRIBUTE

# name, fixture, width in mm, width in points, lengths (the last is the largest accepted)
queues=(
  "Receipt80 vq-k20-80.ppd 72 204 1 100 300"
  "Label58 hmt9-412-crlf.ppd 54 153 1 250 600"
  "Narrow48 hmt9-410.ppd 48 136 1 77 300"
  "Large80 vq-k30-80-large.ppd 72 204 150 300"
)
unsupported=$work/unsupported.ppd
sed 's/^\*ModelName: ".*"/*ModelName: "VQ-K99 (80mm)"/' "$fixtures/vq-k20-80.ppd" >"$unsupported"

for entry in "${queues[@]}" "Unknown $unsupported"; do
  read -r name file _ <<<"$entry"
  [ -f "$file" ] || file=$fixtures/$file
  check "lpadmin adds $name" lpadmin -p "$name" -E -v file:///dev/null -P "$file"
done 2> >(grep -v 'drivers are deprecated' >&2)
# (Without the root certificate, which a client on this host is let in with.)
refused=$(env -u CUPS_STATEDIR lpadmin -h "127.0.0.1:$port" -p Refused -E -v file:///dev/null -P "$fixtures/vq-k20-80.ppd" 2>&1)
check "administration over TCP is refused" same "$?" 1
check "for want of authorization" grep -q 'Unauthorized\|Forbidden' <<<"$refused"
check "and no queue was added" bash -c '! lpstat -p Refused >/dev/null 2>&1' 

for entry in "${queues[@]}"; do
  read -r name file width_mm width_pts lengths <<<"$entry"
  ppd=/etc/cups/ppd/$name.ppd
  written_by_cupsd=$work/$name.cupsd.ppd
  cp "$ppd" "$written_by_cupsd"
  check "cupsd wrote $name root:lp 0640" same "$(facts "$ppd")" "640 root:lp"
  original_fails=$(fail_lines "$ppd")

  # The last length is the largest accepted; one more is refused.
  largest=${lengths##* }
  check "$name: a length over the limit is refused" \
    same "$("$tool" "$name" "$((largest + 1))" 2>&1; echo "status $?")" \
    "Paper length error (0 < height_value <= $largest)
status 255"
  check "$name: the refused run left the PPD as cupsd wrote it" cmp -s "$ppd" "$written_by_cupsd"
  check "$name: and its permissions" same "$(facts "$ppd")" "640 root:lp"

  previous=$(pwg_size "$width_pts" 567)
  for length in $lengths; do
    height_pts=$(points "$length")
    check "$name $length runs" same "$("$tool" "$name" "$length" 2>&1)" "Custom paper setting completion"
    # At once, with no restart, and in the same second as the last reload.
    media=$(pwg_size "$width_pts" "$height_pts")
    supported=$(media_of "$name" media-supported)
    check "$name $length: media-supported lists $media at once" has_line "$supported" "$media"
    # The fixtures also have a fixed 100 mm size, which stays listed.
    if [ "$previous" != "$(pwg_size "$width_pts" 284)" ]; then
      check "$name $length: and no longer $previous" lacks_line "$supported" "$previous"
    fi
    check "$name $length: media-default is $media" same "$(media_of "$name" media-default)" "$media"
    previous=$media
    expected="size $width_pts.00 $height_pts.00 area 0.00 0.00 $width_pts.00 $height_pts.00
PageSize text=Custom Paper Size(${width_mm}mm * ${length}mm) code=<</PageSize[$width_pts $height_pts]/ImagingBBox null>>setpagedevice
PageRegion text=Custom Paper Size(${width_mm}mm * ${length}mm) code=<</PageSize[$width_pts $height_pts]/ImagingBBox null>>setpagedevice"
    check "$name $length: libcups reads the new size" same "$("$probe" "$ppd")" "$expected"
    check "$name $length: the scheduler serves the new size" same "$("$probe" -q "$name")" "$expected"
    check "$name $length: cupstestppd finds no new failure" same "$(comm -13 <(echo "$original_fails") <(fail_lines "$ppd"))" ""
    check "$name $length: mode, owner and group kept" same "$(facts "$ppd")" "640 root:lp"
  done

done

cp /etc/cups/ppd/Unknown.ppd "$work/before"
check "an unsupported model is refused" \
  same "$("$tool" Unknown 100 2>&1; echo "status $?")" "This ModelName(VQ-K99 (80mm)) is not supported
status 255"
check "the unsupported model's PPD is as cupsd wrote it" cmp -s /etc/cups/ppd/Unknown.ppd "$work/before"
check "and keeps root:lp 0640" same "$(facts /etc/cups/ppd/Unknown.ppd)" "640 root:lp"

# The IPP media list comes from cupsd's cache of the PPD, rebuilt when the
# scheduler starts and finds the PPD newer.
stop_cupsd
start_cupsd "$work" || exit 1
for entry in "${queues[@]}"; do
  read -r name file width_mm width_pts lengths <<<"$entry"
  length=${lengths##* }
  media=$(pwg_size "$width_pts" "$(points "$length")")
  old=$(pwg_size "$width_pts" 567)
  supported=$(media_of "$name" media-supported)
  check "$name: media-supported lists $media" has_line "$supported" "$media"
  check "$name: media-supported no longer lists $old" lacks_line "$supported" "$old"
  check "$name: media-default is $media" same "$(media_of "$name" media-default)" "$media"
done

success='Custom paper setting completion
status 0'
run_tool() { "$tool" "$@" 2>&1; echo "status $?"; }

# Two runs at once: the second is in the same second as the first's reload.
run_tool Receipt80 120 >/dev/null
check "a second run at once" same "$(run_tool Receipt80 130)" "$success"
supported=$(media_of Receipt80 media-supported)
check "the second run's size is listed" has_line "$supported" "$(pwg_size 204 "$(points 130)")"
check "the first run's is not" lacks_line "$supported" "$(pwg_size 204 "$(points 120)")"

# A PPD with no queue: nothing is asked of the scheduler, no queue appears.
install -m 0640 -g lp "$fixtures/vq-k20-80.ppd" /etc/cups/ppd/Orphan.ppd
check "a PPD without a queue is set, and said so alone" same "$(run_tool Orphan 100)" "$success"
check "and no queue is created for it" bash -c '! lpstat -p Orphan >/dev/null 2>&1'

# A disabled queue with a held job stays so.
check "lpadmin adds Held" lpadmin -p Held -E -v file:///dev/null -P "$fixtures/vq-k20-80.ppd" 2>/dev/null
check "Held is disabled" cupsdisable Held
printf '%%!PS\nshowpage\n' >"$work/page.ps"
held_job=$(lp -d Held -H hold "$work/page.ps" | sed -n 's/^request id is \(Held-[0-9]*\).*/\1/p')
check "a job is held on Held" test -n "$held_job"
check "Held: the run" same "$(run_tool Held 120)" "$success"
check "Held is still disabled" grep -q 'disabled' <<<"$(lpstat -p Held)"
jobs=$(lpstat -l -o Held)
check "its job is still there" grep -q "^$held_job " <<<"$jobs"
check "and held" grep -q "job-hold-until-specified" <<<"$jobs"
check "Held lists the new size" has_line "$(media_of Held media-supported)" "$(pwg_size 204 "$(points 120)")"

# Real jobs through CUPS's own filters (pstops, gstoraster) to our driver
# filter, which logs each page's size: by the option's name and by the
# media name the scheduler now gives the size.
check "Receipt80 set to 120 mm" same "$(run_tool Receipt80 120)" "$success"
media=$(pwg_size 204 "$(points 120)")
cat >"$work/job.ps" <<'PS'
%!PS-Adobe-3.0
%%Pages: 1
%%EndComments
%%Page: 1 1
newpath 10 10 moveto 100 100 lineto stroke
showpage
%%EOF
PS
wait_for_job() {  # wait_for_job ID: until it is no longer pending or processing
  for _ in $(seq 1 600); do
    lpstat -o 2>/dev/null | grep -q "^$1 " || return 0
    sleep 0.1
  done
  return 1
}
for how in "PageSize=SELECTPAPERXXMM" "media=$media"; do
  job=$(lp -d Receipt80 -o "$how" "$work/job.ps" | sed -n 's/^request id is \(Receipt80-[0-9]*\).*/\1/p')
  check "a job with $how is accepted" test -n "$job"
  check "and finishes" wait_for_job "$job"
  check "its page reached the driver at 204 x 340 points" \
    grep -q "\[Job ${job#Receipt80-}\] zorvex page 1 PageSize 204x340 " "$work/log/error_log"
done

# A scheduler that does not answer: the whole run, from its start to its
# exit, stays within the 3 seconds the manual promises, the PPD set, and the
# warning says what happened.
warning_start="The size list that CUPS shows clients is updated later: queue"
told_again="; the watch, or zor_set_custompage --apply, tells it again"
kill -STOP "$cupsd_pid"
start=$(date +%s%N)
outcome=$(timeout 60 "$tool" Receipt80 150 2>"$work/err"; echo "status $?")
took_ms=$((($(date +%s%N) - start) / 1000000))
kill -CONT "$cupsd_pid"
echo "a run with a stopped scheduler took $took_ms ms"
check "a stopped scheduler: the run succeeds" same "$outcome" "$success"
check "within 3 seconds from start to exit ($took_ms ms)" [ "$took_ms" -le 3000 ]
check "with the warning that says the scheduler did not answer in the time it had" \
  grep -qx "$warning_start Receipt80 could not be reloaded (the scheduler did not answer within \(0\.[5-9]\|1\.[0-9]\|2\.[0-5]\) seconds)$told_again" "$work/err"
check "and the PPD set" grep -q 'Custom Paper Size(72mm \* 150mm)' /etc/cups/ppd/Receipt80.ppd
# Running the same command again is how the warning is answered: the PPD
# is set already, so nothing is written, but the scheduler is told.
media=$(pwg_size 204 "$(points 150)")
check "the scheduler that did not answer still lists the old size" lacks_line "$(media_of Receipt80 media-supported)" "$media"
inode=$(stat -c %i:%Y /etc/cups/ppd/Receipt80.ppd)
check "the same command again succeeds, with no warning" same "$(run_tool Receipt80 150)" "$success"
check "without writing the PPD" same "$(stat -c %i:%Y /etc/cups/ppd/Receipt80.ppd)" "$inode"
check "and the scheduler lists the new size" has_line "$(media_of Receipt80 media-supported)" "$media"
untold=/var/lib/zor-set-custompage/untold-queues
check "which no record owes any more" bash -c "! grep -qx Receipt80 '$untold'"

# What a run could not tell is told by the next --apply (or pass of the
# watch), which finds the PPD set and writes nothing.
kill -STOP "$cupsd_pid"
"$tool" Receipt80 155 >/dev/null 2>"$work/err"
kill -CONT "$cupsd_pid"
check "a run that could not tell the scheduler says it will be told" \
  grep -qx "$warning_start Receipt80 could not be reloaded (the scheduler did not answer within \(0\.[5-9]\|1\.[0-9]\|2\.[0-5]\) seconds)$told_again" "$work/err"
check "and records the queue" grep -qx Receipt80 "$untold"
media=$(pwg_size 204 "$(points 155)")
check "the scheduler lists the old size meanwhile" lacks_line "$(media_of Receipt80 media-supported)" "$media"
inode=$(stat -c %i:%Y /etc/cups/ppd/Receipt80.ppd)
check "--apply tells it" bash -c "'$tool' --apply 2>&1 | grep -qx 'Receipt80: the scheduler is told of its new PPD'"
check "without writing the PPD" same "$(stat -c %i:%Y /etc/cups/ppd/Receipt80.ppd)" "$inode"
check "and the scheduler lists the new size" has_line "$(media_of Receipt80 media-supported)" "$media"
check "which no record owes any more" bash -c "! grep -qx Receipt80 '$untold'"
check "so the next --apply has nothing to tell" bash -c "! '$tool' --apply 2>&1 | grep -q 'the scheduler is told'"

# A scheduler that the system keeps the run from reaching (here every
# connect fails with EACCES, as a sandbox would) is said so, not taken for
# no scheduler at all; a socket that nobody listens on is no scheduler.
# (LeakSanitizer cannot work under strace.)
outcome=$(ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
  strace -f -o /dev/null -e inject=connect:error=EACCES "$tool" Receipt80 160 2>"$work/err"; echo "status $?")
check "a scheduler that cannot be reached: the run succeeds" same "$outcome" "$success"
check "and says why the scheduler was not told" grep -qx "$warning_start Receipt80 could not be reloaded (Permission denied)$told_again" "$work/err"
/usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$work/stale.sock"
check "a socket of CUPS_SERVER's that nobody listens on: the run succeeds, and says so" \
  same "$(CUPS_SERVER=$work/stale.sock "$tool" Receipt80 170 2>&1; echo "status $?")" "Custom paper setting completion
No scheduler was told of the new PPD: nothing listens at $work/stale.sock, the socket that CUPS_SERVER names
status 0"
check "nothing at the system's socket: nothing to tell, nothing said" \
  same "$(env -u CUPS_SERVER "$tool" Receipt80 171 2>&1; echo "status $?")" "$success"

# The certificate and nothing else lets the run in: none of the runs so
# far was refused its PeerCred.
check "every run so far proved itself with the root certificate" \
  bash -c "! grep -q 'Bad authentication data' '$work/log/error_log'"
# A scheduler that refuses: without the certificate, the run's PeerCred is
# refused. The warning gives the scheduler's own words, and the queue is
# told once the run has the certificate again.
if peer_credentials_refused "$work"; then
  mkdir "$work/no-certificate"
  outcome=$(CUPS_STATEDIR=$work/no-certificate "$tool" Receipt80 120 2>"$work/err"; echo "status $?")
  check "a refusing scheduler: the run succeeds" same "$outcome" "$success"
  check "with the scheduler's own words for the refusal" \
    grep -qxE "$warning_start Receipt80 could not be reloaded \((Forbidden|Unauthorized)\)$told_again" "$work/err"
  check "and the PPD set" grep -q 'Custom Paper Size(72mm \* 120mm)' /etc/cups/ppd/Receipt80.ppd
  check "--apply, with the certificate, tells it" \
    bash -c "'$tool' --apply 2>&1 | grep -qx 'Receipt80: the scheduler is told of its new PPD'"
  check "which lists the new size" has_line "$(media_of Receipt80 media-supported)" "$(pwg_size 204 "$(points 120)")"
else
  echo "SKIP: a scheduler that refuses PeerCred (this cupsd has no PeerCred directive to turn it off)"
fi

# A PPD stored where no scheduler was told is dated past the cache of the
# one told later, even in the second the scheduler last loaded it.
check "Receipt80 set to 150 mm, the scheduler told" same "$(run_tool Receipt80 150)" "$success"
CUPS_SERVER=$work/stale.sock "$tool" Receipt80 151 >/dev/null 2>&1
check "151 mm set with no scheduler to tell, then the same command again" \
  same "$(run_tool Receipt80 151)" "$success"
check "the scheduler lists 151 mm" has_line "$(media_of Receipt80 media-supported)" "$(pwg_size 204 "$(points 151)")"

# What telling the scheduler costs: figures for the notes, not checks.
echo "a run with the scheduler to tell: $(median_ms 11 : "$tool" Receipt80 170) ms;" \
  "with none: $(unset CUPS_SERVER; median_ms 11 : "$tool" Receipt80 170) ms (medians of 11)"

echo "== kept lengths"
# A length set with the tool comes back after CUPS replaces the PPD with the
# driver's, when --apply runs; the scheduler is told of what --apply stored,
# and of nothing else.
kept=/var/lib/zor-set-custompage/kept-lengths
rm -f "$kept"
reloads() { grep -c '" 200 [0-9]* CUPS-Add-Modify-Printer' "$work/log/access_log"; }
stamp() { stat -c '%i %Y %Z' "/etc/cups/ppd/$1.ppd"; }
check "lpadmin adds Kept" lpadmin -p Kept -E -v file:///dev/null -P "$fixtures/vq-k20-80.ppd" 2>/dev/null
check "Kept set to 120 mm" same "$(run_tool Kept 120)" "$success"
check "and its length kept" grep -qx 'Kept 120' "$kept"
lpadmin -p Kept -P "$fixtures/vq-k20-80.ppd" 2>/dev/null
check "lpadmin -P put the driver's PPD back" grep -q '72mm \* 200mm' /etc/cups/ppd/Kept.ppd
check "which the scheduler lists" has_line "$(media_of Kept media-supported)" "$(pwg_size 204 567)"
before=$(reloads)
check "--apply sets the kept length again" same "$("$tool" --apply 2>&1; echo "status $?")" "Kept: set to 120mm
status 0"
check "in the PPD" grep -q '72mm \* 120mm' /etc/cups/ppd/Kept.ppd
check "and the scheduler lists it at once" has_line "$(media_of Kept media-supported)" "$(pwg_size 204 340)"
check "having been told once" same "$(reloads)" "$((before + 1))"
stamps=$(stamp Kept)
check "a second --apply finds it set" same "$("$tool" --apply 2>&1; echo "status $?")" "Kept: 120mm already
status 0"
check "and writes nothing" same "$(stamp Kept)" "$stamps"
check "nor tells the scheduler" same "$(reloads)" "$((before + 1))"
check "--forget drops it" same "$("$tool" --forget Kept 2>&1; echo "status $?")" "Kept: kept length of 120mm forgotten
status 0"
lpadmin -p Kept -P "$fixtures/vq-k20-80.ppd" 2>/dev/null
check "then --apply leaves the driver's length" same "$("$tool" --apply 2>&1; echo "status $?")" "status 0"
check "in the PPD" grep -q '72mm \* 200mm' /etc/cups/ppd/Kept.ppd

# A deleted queue, and a kept length over a new PPD's limit beside a good one.
check "lpadmin adds Short" lpadmin -p Short -E -v file:///dev/null -P "$fixtures/vq-k20-80.ppd" 2>/dev/null
check "Short set to 250 mm" same "$(run_tool Short 250)" "$success"
check "Kept set to 130 mm" same "$(run_tool Kept 130)" "$success"
check "Held set to 110 mm" same "$(run_tool Held 110)" "$success"
lpadmin -x Held
sed 's/^\*MaxMediaHeight: "850"/*MaxMediaHeight: "567"/' "$fixtures/vq-k20-80.ppd" >"$work/short.ppd"
lpadmin -p Short -P "$work/short.ppd" 2>/dev/null
lpadmin -p Kept -P "$fixtures/vq-k20-80.ppd" 2>/dev/null
cp /etc/cups/ppd/Short.ppd "$work/short.before"
outcome=$("$tool" --apply 2>"$work/err"; echo "status $?")
check "--apply: the good queue set, the deleted one passed over, status 255" \
  same "$(grep -v '^Orphan\|^Receipt80\|^Label58\|^Narrow48\|^Large80\|^Refusing' <<<"$outcome")" "Kept: set to 130mm
Held: no PPD, passed over
status 255"
check "the queue over its new limit refused with the run's message" \
  grep -qx 'Short: the kept length of 250mm is not set: Paper length error (0 < height_value <= 200); set another length, or zor_set_custompage --forget Short' "$work/err"
check "and its PPD left as CUPS wrote it" cmp -s /etc/cups/ppd/Short.ppd "$work/short.before"
check "the good one holds its length" grep -q '72mm \* 130mm' /etc/cups/ppd/Kept.ppd

# Runs on two queues at once, each keeping its length: both land.
both=0
for i in $(seq 1 20); do
  rm -f "$kept"
  "$tool" Kept $((100 + i)) >/dev/null 2>&1 &
  first=$!
  "$tool" Short $((100 + i)) >/dev/null 2>&1 &
  wait "$first" "$!"
  grep -qx "Kept $((100 + i))" "$kept" && grep -qx "Short $((100 + i))" "$kept" && both=$((both + 1))
done
check "two runs on two queues at once, 20 times: both kept every time ($both)" same "$both" 20

# No scheduler at all: the success line alone.
check "no scheduler: the success line alone" \
  same "$(env -u CUPS_SERVER "$tool" Receipt80 160 2>&1; echo "status $?")" "$success"

finish
