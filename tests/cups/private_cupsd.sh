# SPDX-License-Identifier: Apache-2.0
# A private CUPS scheduler whose whole world lives in a scratch directory;
# sourced by the tests that need one.
#   make_cups_world WORK SOCKET PORT [LOGLEVEL]
#       writes WORK/etc (to be bound over /etc/cups) with a cupsd.conf that
#       listens on SOCKET and 127.0.0.1:PORT, and the scheduler's other
#       directories under WORK; WORK/serverbin/filter takes extra filters
#   peer_credentials_off WORK   the scheduler takes no PeerCred: root's
#                      clients prove themselves with its root certificate,
#                      in WORK/state/certs (CUPS_STATEDIR for them)
#   peer_credentials_refused WORK   whether the running scheduler took that:
#                      CUPS 2.4.10 (Debian 13) has no such directive
#   free_port   prints a loopback port that nothing listens on
#   start_cupsd WORK   starts cupsd in the background (pid in cupsd_pid) and
#                      waits until it answers at $CUPS_SERVER
#   media_of_port PORT QUEUE ATTRIBUTE   the values of the queue's media-supported
#                      or media-default over IPP, one a line
#   pwg_size WIDTH_PTS LENGTH_PTS   the PWG name the scheduler gives a custom size
make_cups_world() {
  local work=$1 socket=$2 port=$3 loglevel=${4:-warn} entry
  mkdir -p "$work/etc/ppd" "$work/etc/ssl" "$work"/{spool,cache,state,log,tmp} "$work/serverbin/filter"
  chmod 0755 "$work" "$work"/etc "$work"/etc/ppd
  # The filters and backends of the system.
  for entry in /usr/lib/cups/*; do
    [ "${entry##*/}" = filter ] || ln -s "$entry" "$work/serverbin/"
  done
  ln -s /usr/lib/cups/filter/* "$work/serverbin/filter/"
  chgrp lp "$work"/spool "$work"/cache && chmod 0770 "$work"/spool "$work"/cache
  chmod 1777 "$work/tmp"
  cat >"$work/etc/cups-files.conf" <<CONF
SystemGroup root
FileDevice Yes
ServerRoot /etc/cups
RequestRoot $work/spool
CacheDir $work/cache
ServerBin $work/serverbin
StateDir $work/state
TempDir $work/tmp
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
CONF
  cat >"$work/etc/cupsd.conf" <<CONF
LogLevel $loglevel
Listen $socket
Listen 127.0.0.1:$port
Browsing Off
DefaultAuthType Basic
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices Pause-Printer Resume-Printer CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
}

peer_credentials_off() {
  # Where CUPS 2.4.2 (Debian 12) reads it; start_cupsd drops it for a
  # release that does not know it.
  echo "PeerCred Off" >>"$1/etc/cups-files.conf"
}

peer_credentials_refused() {
  grep -q '^PeerCred Off' "$1/etc/cups-files.conf"
}

free_port() {
  local port=$((20000 + RANDOM % 20000))
  while (: >"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((20000 + RANDOM % 20000)); done
  echo "$port"
}

start_cupsd() {
  local attempt
  for attempt in 1 2; do
    cupsd -f -c /etc/cups/cupsd.conf -s /etc/cups/cups-files.conf &
    cupsd_pid=$!
    for _ in $(seq 1 600); do
      lpstat -r 2>/dev/null | grep -q 'is running' && return 0
      kill -0 "$cupsd_pid" 2>/dev/null || break
      sleep 0.1
    done
    # CUPS 2.4.10 (Debian 13) has no PeerCred directive, stops at it in
    # cups-files.conf and ignores it in cupsd.conf: PeerCred stays on there.
    [ "$attempt" = 1 ] && grep -q 'Unknown directive PeerCred' "$1/log/error_log" || break
    wait "$cupsd_pid" 2>/dev/null || true
    sed -i '/^PeerCred /d' "$1/etc/cups-files.conf"
  done
  echo "cupsd did not start:" >&2
  cat "$1/log/error_log" >&2
  return 1
}

media_of_port() {
  ipptool -tv "ipp://127.0.0.1:$1/printers/$2" /dev/stdin <<'TEST' | sed -n "s/^ *$3 ([^)]*) = //p" | tail -n 1 | tr ',' '\n'
{
  NAME "media of the queue"
  OPERATION Get-Printer-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR keyword requested-attributes media-supported,media-default
  STATUS successful-ok
  DISPLAY media-supported
  DISPLAY media-default
}
TEST
}

# A size in points as a PWG media name gives it: hundredths of a
# millimetre, trailing zeros dropped.
pwg_mm() {
  awk -v pts="$1" 'BEGIN {
    h = int(pts * 2540 / 72 + 0.5); i = int(h / 100); f = h % 100
    if (f == 0) printf "%d", i; else if (f % 10 == 0) printf "%d.%d", i, f / 10; else printf "%d.%02d", i, f
  }'
}
pwg_size() { local s; s="$(pwg_mm "$1")x$(pwg_mm "$2")mm"; echo "custom_${s}_${s}"; }
