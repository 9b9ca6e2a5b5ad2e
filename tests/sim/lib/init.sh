#!/bin/bash
# Runs as the first program inside the sandbox: lays out the appliance, runs
# the command, collects what the tests read. See kestsim.
set -u
VOLUME_KB=262144
NETWORK_INSTALL=0
COLLECT="/tmp /var/log /etc /etc.defaults /run /proc/sys/kernel /volume1"
[ -f /sim/scenario/sim.env ] && . /sim/scenario/sim.env

fail() { echo "kestsim init: $*" >&2; exit 125; }

# Minimal /etc from the host: accounts and name service only.
for f in passwd group shadow nsswitch.conf hosts; do
  [ -e /sim/hostetc/$f ] && cp /sim/hostetc/$f /etc/$f
done
mkdir -p /root /var/tmp /etc.defaults

# Kernel settings of the platform live in a private tmpfs.
mount -t tmpfs -o size=4m,mode=755 kestsim-kernel /proc/sys/kernel || fail "cannot mount /proc/sys/kernel"

# A private overlay over /usr for the stand-ins of platform programs.
mkdir -p /.simovl
mount -t tmpfs -o mode=700 kestsim-ovl /.simovl || fail "cannot mount overlay store"
mkdir -p /.simovl/up /.simovl/work
mount -t overlay kestsim-usr -o lowerdir=/usr,upperdir=/.simovl/up,workdir=/.simovl/work /usr \
  || fail "cannot mount /usr overlay"

mkdir -p /volume1
mount -t tmpfs -o "size=${VOLUME_KB}k,mode=755" kestsim-volume1 /volume1 || fail "cannot mount /volume1"
[ "$NETWORK_INSTALL" = 1 ] || mkdir -p /initrd

# Scenario files over the root (kernel settings included).
if [ -d /sim/scenario/root ]; then
  (cd /sim/scenario/root && tar -cf - --exclude=./proc .) | (cd / && tar -xpf - --no-overwrite-dir) \
    || fail "cannot copy the scenario root"
  if [ -d /sim/scenario/root/proc/sys/kernel ]; then
    cp -r /sim/scenario/root/proc/sys/kernel/. /proc/sys/kernel/ || fail "cannot copy kernel settings"
  fi
fi

# System log receiver on /dev/log.
: > /sim/out/syslog
: > /sim/out/calls
/usr/bin/python3 /sim/lib/syslogd.py /dev/log /sim/out/syslog &
syslogd=$!
for i in $(seq 1 200); do [ -S /dev/log ] && break; sleep 0.01; done
[ -S /dev/log ] || fail "syslog receiver did not start"

if [ -x /sim/scenario/setup.sh ] || [ -f /sim/scenario/setup.sh ]; then
  /bin/bash /sim/scenario/setup.sh || fail "scenario setup failed"
fi

"$@"
rc=$?
echo "$rc" > /sim/out/rc

if [ -f /sim/scenario/post.sh ]; then
  /bin/bash /sim/scenario/post.sh "$rc" || echo "kestsim init: post.sh failed" >&2
fi

# Drain the log: the receiver stops at the end marker, which follows every
# line the command sent.
/usr/bin/python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX,socket.SOCK_DGRAM); s.sendto(b"<0>KESTSIM-END", "/dev/log")'
wait "$syslogd"

mkdir -p /sim/out/after
for p in $COLLECT; do
  [ -e "$p" ] || continue
  mkdir -p "/sim/out/after$(dirname "$p")"
  # -x: stay on the collected file system (bound source trees are not copied)
  cp -ax "$p" "/sim/out/after$(dirname "$p")/" 2>/dev/null
done
exit "$rc"
