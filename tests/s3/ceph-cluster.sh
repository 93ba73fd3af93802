#!/usr/bin/env bash
# A single-node Ceph cluster on loopback for the upload tests: one monitor,
# one OSD on the in-memory object store (no disk), one RADOS Gateway with its
# beast front end on 127.0.0.1 and a free port, cluster authentication off,
# and one gateway user.
#
#   ceph-cluster.sh start DIR   boots it in DIR (made afresh) and writes
#                               DIR/env: S3_ENDPOINT, AWS_ACCESS_KEY_ID,
#                               AWS_SECRET_ACCESS_KEY, AWS_REGION
#   ceph-cluster.sh stop DIR    ends its daemons by their process ids
#   ceph-cluster.sh start-gateway DIR NAME   another gateway of the cluster, on
#                               a port of its own (DIR/rgw.NAME.port): a test
#                               that takes it down leaves the others' alone
#   ceph-cluster.sh stop-gateway DIR [NAME]  ends a gateway (an outage)
#
# Where the Ceph packages are missing, start fails naming them, unless not
# in CI (CI unset) and ZENTAP_S3_ALLOW_SKIP=1: then it writes the reason
# to DIR/skipped and exits 77, and the tests report themselves skipped.
set -euo pipefail

command=${1:-}
dir=${2:-}
gateway=${3:-test}
[ -n "$command" ] && [ -n "$dir" ] || { echo "usage: $0 start|stop|start-gateway|stop-gateway DIR [NAME]" >&2; exit 2; }

packages=(ceph-mon ceph-osd radosgw ceph-common)

log() { printf 'ceph-cluster: %s\n' "$*" >&2; }

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Starts a daemon detached from the caller (its own session, no inherited
# descriptors), in the foreground of its own process, and keeps its pid.
launch() {
  local name=$1; shift
  setsid "$@" < /dev/null > "$dir/log/$name.out" 2>&1 &
  echo $! > "$dir/pid.$name"
}

# Whether the process runs: a zombie whose parent has not reaped it yet
# (the daemons outlive the script that started them) does not.
alive() {
  [ -r "/proc/$1/stat" ] || return 1
  local state
  state=$(sed 's/^.*) \(.\).*$/\1/' "/proc/$1/stat" 2> /dev/null) || return 1
  [ "$state" != Z ] && [ "$state" != X ]
}

# Ends the daemon whose pid the file holds: SIGTERM (or the signal given),
# SIGKILL after 5 s.
stop_pid() {
  local file=$1 signal=${2:-TERM}
  [ -f "$file" ] || return 0
  local pid
  pid=$(cat "$file")
  if alive "$pid"; then
    kill -"$signal" "$pid" 2> /dev/null || true
    for _ in $(seq 50); do
      alive "$pid" || break
      sleep 0.1
    done
    kill -KILL "$pid" 2> /dev/null || true
  fi
  rm -f "$file"
}

wait_for() {
  local what=$1 seconds=$2; shift 2
  local until=$((SECONDS + seconds))
  until "$@" > /dev/null 2>&1; do
    if [ $SECONDS -ge $until ]; then
      log "$what did not come up in ${seconds}s; logs in $dir/log"
      tail -n 20 "$dir"/log/*.out "$dir"/log/*.log >&2 2> /dev/null || true
      return 1
    fi
    sleep 0.2
  done
}

gateway_up() {
  # Any HTTP answer from the front end will do: it is serving.
  curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$1/" | grep -q '^[1-5]'
}

# The gateway "test" has the port chosen at start; another gets its own
# once, kept across its restarts.
start_gateway() {
  local name=$1 port_file=$dir/rgw.port
  [ "$name" = test ] || port_file=$dir/rgw.$name.port
  [ -f "$port_file" ] || free_port > "$port_file"
  local port
  port=$(cat "$port_file")
  mkdir -p "$dir/rgw.$name"
  launch "rgw.$name" radosgw -f -c "$dir/ceph.conf" -n "client.rgw.$name" --rgw-data "$dir/rgw.$name" \
    --rgw-frontends "beast endpoint=127.0.0.1:$port"
  wait_for "the gateway $name" 60 gateway_up "$port"
}

start() {
  local missing=()
  for pkg in "${packages[@]}"; do
    dpkg -s "$pkg" > /dev/null 2>&1 || missing+=("$pkg")
  done
  for tool in ceph-mon ceph-osd radosgw radosgw-admin monmaptool ceph; do
    command -v "$tool" > /dev/null || missing+=("$tool")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    log "the Ceph test cluster needs ${missing[*]} (Debian packages ${packages[*]}; .ci/install-deps installs them)"
    if [ "${ZENTAP_S3_ALLOW_SKIP:-}" = 1 ] && [ -z "${CI:-}" ]; then
      rm -rf "$dir"
      mkdir -p "$dir"
      echo "the Ceph packages are missing (${missing[*]})" > "$dir/skipped"
      exit 77
    fi
    exit 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir/log" "$dir/run" "$dir/mon.a" "$dir/osd.0"
  local fsid mon_port
  fsid=$(cat /proc/sys/kernel/random/uuid)
  mon_port=$(free_port)
  free_port > "$dir/rgw.port"
  cat > "$dir/ceph.conf" <<EOF
[global]
fsid = $fsid
mon host = [v2:127.0.0.1:$mon_port]
public addr = 127.0.0.1
ms bind ipv6 = false
auth cluster required = none
auth service required = none
auth client required = none
auth allow insecure global id reclaim = true
ms cluster mode = crc
ms service mode = crc
ms client mode = crc
ms mon cluster mode = crc
ms mon service mode = crc
ms mon client mode = crc
mon warn on insecure global id reclaim allowed = false
run dir = $dir/run
admin socket = $dir/run/\$name.asok
log file = $dir/log/\$name.log
keyring = $dir/keyring
osd pool default size = 1
osd pool default min size = 1
osd pool default pg num = 8
osd pool default pgp num = 8
osd pool default pg autoscale mode = off
mon allow pool size one = true
mon allow pool delete = true
mon max pg per osd = 1000
mon warn on pool no redundancy = false
mon data avail warn = 1
mon data avail crit = 0
osd crush chooseleaf type = 0
[mon]
mon data = $dir/mon.\$id
[osd]
osd data = $dir/osd.\$id
osd objectstore = memstore
memstore device bytes = 2147483648
osd op num shards = 1
osd op num threads per shard = 2
[client]
rgw dns name = 127.0.0.1
rgw thread pool size = 32
EOF
  ceph-authtool --create-keyring "$dir/keyring" --gen-key -n mon. --cap mon 'allow *' > /dev/null
  ceph-authtool "$dir/keyring" --gen-key -n client.admin --cap mon 'allow *' --cap osd 'allow *' \
    --cap mgr 'allow *' > /dev/null
  monmaptool --create --fsid "$fsid" --addv a "[v2:127.0.0.1:$mon_port]" "$dir/monmap" > /dev/null
  ceph-mon --mkfs -i a -c "$dir/ceph.conf" --monmap "$dir/monmap" --keyring "$dir/keyring" \
    > "$dir/log/mon-mkfs.out" 2>&1
  launch mon ceph-mon -f -i a -c "$dir/ceph.conf"
  wait_for "the monitor" 30 ceph -c "$dir/ceph.conf" --connect-timeout 5 mon stat

  local uuid id
  uuid=$(cat /proc/sys/kernel/random/uuid)
  id=$(ceph -c "$dir/ceph.conf" osd new "$uuid")
  ceph-osd -i "$id" --mkfs --osd-uuid "$uuid" -c "$dir/ceph.conf" > "$dir/log/osd-mkfs.out" 2>&1
  launch osd ceph-osd -f -i "$id" -c "$dir/ceph.conf"
  wait_for "the OSD" 30 sh -c "ceph -c '$dir/ceph.conf' osd stat | grep -q '1 up'"

  start_gateway test
  radosgw-admin -c "$dir/ceph.conf" user create --uid zentap-test --display-name "zentap test" \
    --access-key ZENTAPTESTACCESSKEY --secret-key zentap-test-secret-key-0123456789 > "$dir/log/user.out" 2>&1
  cat > "$dir/env" <<EOF
S3_ENDPOINT=http://127.0.0.1:$(cat "$dir/rgw.port")
AWS_ACCESS_KEY_ID=ZENTAPTESTACCESSKEY
AWS_SECRET_ACCESS_KEY=zentap-test-secret-key-0123456789
AWS_REGION=us-east-1
EOF
  log "up in ${SECONDS}s: gateway at http://127.0.0.1:$(cat "$dir/rgw.port")"
}

stop() {
  for file in "$dir"/pid.rgw.*; do
    [ -e "$file" ] && stop_pid "$file" KILL
  done
  # The in-memory store writes itself out to its directory when it stops
  # cleanly, which a cluster that is thrown away does not need.
  stop_pid "$dir/pid.osd" KILL
  stop_pid "$dir/pid.mon" KILL
}

case "$command" in
  start) start ;;
  stop) stop ;;
  start-gateway) start_gateway "$gateway" ;;
  stop-gateway) stop_pid "$dir/pid.rgw.$gateway" ;;
  *) echo "usage: $0 start|stop|start-gateway|stop-gateway DIR [NAME]" >&2; exit 2 ;;
esac
