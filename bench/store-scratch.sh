# Sourced by the store's reading benches: a scratch ClickHouse server of the
# bench's own in WORK (127.0.0.1, free ports, stopped by clean_up's caller),
# the store's schema, and a fleet of generated rows. Needs `fail` and `work`.

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Starts the server; sets url and server_pid.
start_scratch_store() {
  local http tcp
  http=$(free_port) tcp=$(free_port)
  echo '<timezone>UTC</timezone>' >"$work/extra.xml"
  scripts/clickhouse-scratch-server.sh "$work/store" "$http" "$tcp" 0 "$work/extra.xml" \
    >"$work/server.out" 2>&1 &
  server_pid=$!
  url=http://127.0.0.1:$http
  for _ in $(seq 600); do
    curl -sf "$url/ping" >/dev/null && break
    kill -0 "$server_pid" 2>/dev/null || fail "the store did not start: $(tail -5 "$work/server.out")"
    sleep 0.1
  done
  # The schema, a statement at a time, comments left out.
  sed 's/--.*//' contrib/clickhouse/logpi-store.sql | tr '\n' ' ' | tr ';' '\n' | while read -r statement; do
    [[ -z ${statement// /} ]] || sql "$statement" >/dev/null
  done
}

# A statement; its rows to standard output. A sort larger than memory spills to disk.
sql() {
  curl -sSf "$url/?max_bytes_before_external_sort=1000000000" --data-binary @- <<<"$1" ||
    fail "the store refused: $1 ($(grep -h '<Error>' "$work/store/log/"*.log | tail -1 | cut -c1-300))"
}

# DEVICES devices over 3 days, PER_DAY entries a device a day; row n is of
# device n % DEVICES, then its days and entries in time order. One entry in
# 1,000 holds "timeout".
fill_scratch_store() {
  local devices=$1 per_day=$2
  local entries=$((devices * 3 * per_day))
  echo "store: $entries entries of $devices devices over 3 days"
  sql "INSERT INTO logpi.entries
    SELECT device, toDate('2027-01-01') + day_index, concat('1a2b.', toString(day_index)), (i + 1) * 100, i * 100,
      toDateTime(toUInt32(1798761600 + day_index * 86400 + intDiv(i * 86400, $per_day))), 0, level, module_id,
      arrayElement(['Net', 'Disk', 'Pump', 'Radio', '', 'Power'], toUInt32(module_index + 1)), text, now()
    FROM (SELECT number, concat('dev-', substring(toString(10000 + number % $devices), 2)) AS device,
            intDiv(intDiv(number, $devices), $per_day) AS day_index, intDiv(number, $devices) % $per_day AS i,
            cityHash64(number) % 100 AS r, multiIf(r < 50, 25, r < 80, 50, r < 95, 75, 100) AS level,
            cityHash64(number, 1) % 6 AS module_index, toUInt32((module_index + 1) * 65536) AS module_id,
            concat('request ', toString(number), ' of pump ', toString(cityHash64(number, 2) % 64), ' done in ',
              toString(cityHash64(number, 3) % 900), ' ms',
              if(cityHash64(number, 4) % 1000 = 0, ' timeout waiting for peer', ''),
              if(cityHash64(number, 5) % 3 = 0, ' & retry <queue>', '')) AS text
          FROM numbers($entries))" >/dev/null
}
