#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# A real NetworkManager, confined, for one test.
#
#   nm_world.sh up DIR PREFIX     make the world (below), pids in DIR/pids
#   nm_world.sh down DIR PREFIX   stop everything it started, delete the namespaces
#   nm_world.sh dhcp DIR PREFIX home|setup on|off
#
# Namespaces (PREFIX carries the test's pid):
#   PREFIXh  the computer: lo and w0 only; a private system bus and
#            NetworkManager managing w0 and nothing else
#   PREFIXa  the air: w0's far end (w0air) and two bridges, brhome
#            (198.18.60.1/24, the home network's DHCP server, which answers
#            only the vendor class "qxhome") and brsetup
#   PREFIXp  the printer: ap0 on brsetup (198.18.61.1/24, the setup
#            network's DHCP server) and lan0 on brhome (198.18.60.2/24)
# Nothing is made in, or started on, the machine's own namespace or bus.
set -eu
cmd=$1 T=$2 P=$3
H=${P}h A=${P}a R=${P}p
BUS=unix:path=$T/bus.sock

record() { echo "$1 $2" >>"$T/pids"; }

start_dhcp() {  # home|setup
  case $1 in
    home) ns=$A dev=brhome range=198.18.60.100,198.18.60.150 tagrule=--dhcp-ignore=tag:!home ;;
    setup) ns=$R dev=ap0 range=198.18.61.100,198.18.61.150 tagrule=--dhcp-ignore=tag:home ;;
  esac
  ip netns exec "$ns" dnsmasq --keep-in-foreground --port=0 --no-resolv --no-hosts --no-ping \
    --interface="$dev" --bind-interfaces --dhcp-authoritative --dhcp-vendorclass=set:home,qxhome "$tagrule" \
    --dhcp-range="$range,255.255.255.0,10m" --dhcp-leasefile="$T/$1.leases" --pid-file="$T/dnsmasq-$1.pid" \
    --log-facility="$T/dnsmasq-$1.log" --log-dhcp </dev/null >/dev/null 2>"$T/dnsmasq-$1.err" &
  pid=$!
  record "dhcp-$1" $pid
  # Ready once it says it serves its range.
  i=0
  until grep -q "DHCP, IP range" "$T/dnsmasq-$1.log" 2>/dev/null; do
    if ! alive $pid || [ $i -ge 400 ]; then
      echo "dnsmasq ($1) did not start: $(cat "$T/dnsmasq-$1.err")" >&2
      return 1
    fi
    sleep 0.05; i=$((i + 1))
  done
}

# Running, and not a zombie waiting for whoever reaps orphans.
alive() { [ -r "/proc/$1/stat" ] && ! sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | grep -q '^Z'; }

stop_pid() {
  kill -TERM "$1" 2>/dev/null || return 0
  i=0
  while alive "$1" && [ $i -lt 200 ]; do sleep 0.02; i=$((i + 1)); done
  kill -KILL "$1" 2>/dev/null || true
}

case $cmd in
up)
  : >"$T/pids"
  for ns in $H $A $R; do ip netns add "$ns"; ip -n "$ns" link set lo up; done
  ip -n "$H" link add w0 type veth peer name w0air netns "$A"
  ip -n "$A" link add brhome type bridge
  ip -n "$A" link add brsetup type bridge
  ip -n "$A" addr add 198.18.60.1/24 dev brhome
  ip -n "$R" link add ap0 type veth peer name ap0br netns "$A"
  ip -n "$R" link add lan0 type veth peer name lan0br netns "$A"
  ip -n "$A" link set ap0br master brsetup
  ip -n "$A" link set lan0br master brhome
  ip -n "$R" addr add 198.18.61.1/24 dev ap0
  ip -n "$R" addr add 198.18.60.2/24 dev lan0
  for l in brhome brsetup ap0br lan0br w0air; do ip -n "$A" link set "$l" up; done
  ip -n "$R" link set ap0 up; ip -n "$R" link set lan0 up
  ip -n "$H" link set w0 up
  links=$(ip -n "$H" -o link show | sed 's/^[0-9]*: \([^:@]*\).*/\1/' | sort | tr '\n' ' ')
  if [ "$links" != "lo w0 " ]; then echo "the computer's namespace holds: $links" >&2; exit 1; fi
  start_dhcp home || exit 1
  start_dhcp setup || exit 1

  sed -e "s|@T@|$T|g" >"$T/system.conf" <<'EOF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@T@/bus.sock</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow receive_type="*"/>
    <allow eavesdrop="true"/>
  </policy>
  <include ignore_missing="yes">/usr/share/dbus-1/system.d/org.freedesktop.NetworkManager.conf</include>
</busconfig>
EOF
  buspid=$(ip netns exec "$H" dbus-daemon --config-file="$T/system.conf" --fork --print-pid=1 </dev/null)
  record bus "$buspid"

  mkdir -p "$T/connections" "$T/conf.d" "$T/system-conf.d" "$T/lib"
  chmod 700 "$T/connections"
  cat >"$T/NetworkManager.conf" <<EOF
[main]
plugins=keyfile
no-auto-default=*
dhcp=internal
dns=none
rc-manager=unmanaged
hostname-mode=none
auth-polkit=false
firewall-backend=none
systemd-resolved=false
[keyfile]
path=$T/connections
unmanaged-devices=*,except:interface-name:w0
[connectivity]
enabled=false
[logging]
level=INFO
EOF
  mkdir -p /run/NetworkManager /var/lib/NetworkManager
  ip netns exec "$H" sh -c 'mount -o remount,bind,ro /sys && mount -t tmpfs tmpfs /run/NetworkManager &&
      mount -t tmpfs tmpfs /var/lib/NetworkManager && exec "$@"' sh \
    env DBUS_SYSTEM_BUS_ADDRESS="$BUS" NetworkManager --debug --config="$T/NetworkManager.conf" \
      --config-dir="$T/conf.d" --system-config-dir="$T/system-conf.d" --intern-config="$T/lib/intern.conf" \
      --state-file="$T/lib/state" --pid-file="$T/nm.pid" </dev/null >"$T/nm.log" 2>&1 &
  record nm $!
  ;;
down)
  # The daemon first (it may still be talking DHCP), then the rest.
  if [ -f "$T/pids" ]; then
    for what in nm air; do
      grep "^$what " "$T/pids" | while read -r _ pid; do stop_pid "$pid"; done
    done
    while read -r _ pid; do stop_pid "$pid"; done <"$T/pids"
  fi
  for ns in $H $A $R; do ip netns del "$ns" 2>/dev/null || true; done
  ;;
dhcp)
  which=$4
  if [ "$5" = on ]; then
    start_dhcp "$which" || exit 1
  else
    grep "^dhcp-$which " "$T/pids" | while read -r _ pid; do stop_pid "$pid"; done
    sed -i "/^dhcp-$which /d" "$T/pids"
  fi
  ;;
esac
