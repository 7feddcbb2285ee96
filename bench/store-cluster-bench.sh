#!/usr/bin/env bash
# The fleet's store on a cluster of its own: ZooKeeper and four ClickHouse
# servers on 127.0.0.1 (two shards of two replicas), the cluster's schema
# applied by `logcore ingest --create --cluster`, entries ingested through one
# server while a replica of the other shard is killed with -9 and started
# again. Passes when every entry is in the store once (rows, distinct keys and
# counts, on each replica of each shard), reads went on while the replica was
# down, and no command failed.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: bench/store-cluster-bench.sh [--entries N] [--devices D] [--work DIR] LOGCORE
  LOGCORE        the logcore to measure (build/bench/logcore)
  --entries N    entries to ingest (default 400000)
  --devices D    devices they come from (default 200)
  --work DIR     where the servers keep their data (default: a temporary folder, removed after)
USAGE
}

entries=400000 devices=200 work="" logcore=""
while [[ $# -gt 0 ]]; do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --entries) entries=$2; shift 2 ;;
    --devices) devices=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    -*) echo "store-cluster-bench: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) [[ -z $logcore ]] || { echo "store-cluster-bench: one LOGCORE only" >&2; exit 2; }
       logcore=$1; shift ;;
  esac
done
[[ -n $logcore && -x $logcore ]] || { usage >&2; exit 2; }
for tool in clickhouse-server java curl python3; do
  command -v $tool >/dev/null || { echo "store-cluster-bench: FAIL: no $tool" >&2; exit 1; }
done
[[ -f /usr/share/java/zookeeper.jar ]] || { echo "store-cluster-bench: FAIL: no zookeeper" >&2; exit 1; }

here=$(cd "$(dirname "$0")/.." && pwd)
logcore=$(realpath "$logcore")
if [[ -z $work ]]; then
  work=$(mktemp -d /tmp/store-cluster.XXXXXX)
  trap 'stop_all; rm -rf "$work"' EXIT
else
  mkdir -p "$work"
  trap 'stop_all' EXIT
fi

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

# ZooKeeper, its classpath from Debian's jars.
zk_port=$(free_port)
mkdir -p "$work/zk/data"
cat >"$work/zk/zoo.cfg" <<ZOO
tickTime=500
initLimit=10
syncLimit=5
dataDir=$work/zk/data
clientPort=$zk_port
clientPortAddress=127.0.0.1
admin.enableServer=false
4lw.commands.whitelist=ruok
ZOO
classpath=/etc/zookeeper/conf
for jar in zookeeper zookeeper-jute slf4j-api log4j-1.2 metrics-core commons-cli snappy-java \
  netty-buffer netty-codec netty-common netty-handler netty-resolver netty-transport \
  netty-transport-native-epoll netty-transport-native-unix-common; do
  [[ -f /usr/share/java/$jar.jar ]] && classpath+=":/usr/share/java/$jar.jar"
done
java -Xmx256m -cp "$classpath" org.apache.zookeeper.server.quorum.QuorumPeerMain "$work/zk/zoo.cfg" \
  >"$work/zk/out.log" 2>&1 &
zk_pid=$!
pids+=("$zk_pid")
for _ in $(seq 100); do
  [[ $( (exec 3<>/dev/tcp/127.0.0.1/$zk_port && echo ruok >&3 && timeout 1 cat <&3) 2>/dev/null) == imok ]] && break
  sleep 0.2
done

# Four servers: shard 1 on nodes 1 and 2, shard 2 on nodes 3 and 4.
declare -a http tcp inter node_pid
for n in 1 2 3 4; do http[$n]=$(free_port); tcp[$n]=$(free_port); inter[$n]=$(free_port); done
shard_of() { echo $(((($1) + 1) / 2)); }
for n in 1 2 3 4; do
  {
    echo "<remote_servers><logpi_fleet>"
    for s in 1 2; do
      echo "<shard><internal_replication>true</internal_replication>"
      for m in $((2 * s - 1)) $((2 * s)); do
        echo "<replica><host>127.0.0.1</host><port>${tcp[$m]}</port></replica>"
      done
      echo "</shard>"
    done
    echo "</logpi_fleet></remote_servers>"
    echo "<zookeeper><node><host>127.0.0.1</host><port>$zk_port</port></node></zookeeper>"
    echo "<distributed_ddl><path>/clickhouse/task_queue/ddl</path></distributed_ddl>"
    echo "<macros><shard>$(shard_of $n)</shard><replica>node$n</replica></macros>"
  } >"$work/cluster-$n.xml"
done
start_node() {
  local n=$1
  bash "$here/scripts/clickhouse-scratch-server.sh" "$work/node$n" "${http[$n]}" "${tcp[$n]}" \
    "${inter[$n]}" "$work/cluster-$n.xml" >>"$work/node$n.out" 2>&1 &
  node_pid[$n]=$!
  pids+=("${node_pid[$n]}")
}
await_node() {
  local n=$1
  for _ in $(seq 300); do
    curl -fs "http://127.0.0.1:${http[$n]}/ping" >/dev/null && return 0
    sleep 0.1
  done
  echo "store-cluster-bench: FAIL: node $n did not start (see $work/node$n)" >&2
  exit 1
}
for n in 1 2 3 4; do start_node $n; done
for n in 1 2 3 4; do await_node $n; done
q() { # q NODE SQL: the answer, or FAIL
  local answer
  answer=$(curl -fsS "http://127.0.0.1:${http[$1]}/" --data-binary "$2") ||
    { echo "store-cluster-bench: FAIL: node $1: $2" >&2; exit 1; }
  printf '%s' "$answer"
}

"$logcore" ingest --to "http://127.0.0.1:${http[1]}" --create --cluster logpi_fleet \
  >"$work/create.out" 2>&1 || { echo "store-cluster-bench: FAIL: ingest --create"; cat "$work/create.out"; exit 1; }

# The entries, as rsyslog hands them to ingest: transactions of 1,000 messages.
python3 - "$entries" "$devices" >"$work/input" <<'PY'
import sys, random
entries, devices = int(sys.argv[1]), int(sys.argv[2])
random.seed(7)
words = "pump valve modem link sensor pressure ok retry timeout cell battery".split()
out = sys.stdout
offsets = [0] * devices
for i in range(entries):
    if i % 1000 == 0:
        if i: out.write("COMMIT TRANSACTION\n")
        out.write("BEGIN TRANSACTION\n")
    d = i % devices
    t = 1798761600 + i // devices
    text = " ".join(random.choice(words) for _ in range(random.randint(4, 20))) + f" #{i}"
    start = offsets[d]
    offsets[d] += len(text) + 30
    hh, mm, ss = (t // 3600) % 24, (t // 60) % 60, t % 60
    day = "20270101" if t < 1798848000 else "20270102"
    out.write(f"<134>1 2027-01-01T{hh:02d}:{mm:02d}:{ss:02d}+00:00 gw{d:05d} Log - - "
              f"[logpi@32473 day=\"{day}\" tm=\"{hh:02d}:{mm:02d}:{ss:02d}\" lv=\"{random.choice([2,4,6,8])}\" "
              f"pi=\"10000\" off=\"{offsets[d]}\" fid=\"1a.0\" at=\"{start}\"] {text}\n")
out.write("COMMIT TRANSACTION\n")
PY

# Ingest through node 1 while node 2, shard 1's other replica, is killed and
# comes back; reads through node 3 go on meanwhile.
begin=$(date +%s.%N)
"$logcore" ingest --to "http://127.0.0.1:${http[1]}" <"$work/input" >"$work/ingest.out" 2>"$work/ingest.err" &
ingest_pid=$!
sleep 1
kill -9 "${node_pid[2]}"
wait "${node_pid[2]}" 2>/dev/null || true
reads=0
for _ in $(seq 10); do
  q 3 "SELECT count() FROM logpi.entries" >/dev/null && reads=$((reads + 1))
  sleep 0.2
done
start_node 2
await_node 2
wait "$ingest_pid" || { echo "store-cluster-bench: FAIL: ingest exited $?"; tail "$work/ingest.err"; exit 1; }
elapsed=$(echo "$(date +%s.%N) - $begin" | bc)
ok_lines=$(grep -c . "$work/ingest.out" || true)

# Replication caught up: each replica fetched what its shard holds.
for n in 1 2 3 4; do
  q $n "SYSTEM SYNC REPLICA logpi.entries_local" >/dev/null
  q $n "SYSTEM SYNC REPLICA logpi.entry_counts_local" >/dev/null
done
# A replica back from a crash may still be taking the log in: until the
# replicas of each shard agree, for at most a minute.
caught_up=""
for i in $(seq 300); do
  same=1
  for s in 1 2; do
    [[ $(q $((2 * s - 1)) "SELECT count() FROM logpi.entries_local") == \
       $(q $((2 * s)) "SELECT count() FROM logpi.entries_local") ]] || same=0
  done
  [[ $same -eq 1 ]] && { caught_up="after $((i / 5)) s"; break; }
  sleep 0.2
done
echo "replicas agree: ${caught_up:-not within a minute}"

verdict=PASS
rows=$(q 1 "SELECT count() FROM logpi.entries FINAL")
keys=$(q 1 "SELECT uniqExact(device, day, file, offset) FROM logpi.entries")
counted=$(q 1 "SELECT sum(entries) FROM logpi.entry_counts")
[[ $rows -eq $entries && $keys -eq $entries && $counted -eq $entries ]] || verdict=FAIL
for s in 1 2; do
  a=$(q $((2 * s - 1)) "SELECT count() FROM logpi.entries_local FINAL")
  b=$(q $((2 * s)) "SELECT count() FROM logpi.entries_local FINAL")
  printf 'shard %d: replicas hold %s and %s entries\n' $s "$a" "$b"
  [[ $a -eq $b && $a -gt 0 ]] || verdict=FAIL
done
[[ $reads -eq 10 ]] || verdict=FAIL
printf 'entries %d  stored once %s  distinct keys %s  counted %s  reads while a replica was down %d/10\n' \
  "$entries" "$rows" "$keys" "$counted" "$reads"
printf 'ingest through the cluster: %.0f entries/s (%s s, a replica killed and restarted)\n' \
  "$(echo "$entries / $elapsed" | bc -l)" "$elapsed"
echo "cluster: $verdict"
[[ $verdict == PASS ]]
