#!/usr/bin/env bash
# Runs a ClickHouse server of its own in DIR for the tests and benches:
# its configuration, data and logs in DIR, listening on 127.0.0.1 only, in
# the foreground (exec), so that the caller's pid is the server's.
#   clickhouse-scratch-server.sh DIR HTTP_PORT TCP_PORT [INTERSERVER_PORT [EXTRA_XML]]
# EXTRA_XML, a file, is put inside the configuration as it is (a cluster's
# remote_servers, zookeeper and macros).
set -euo pipefail
if [[ $# -lt 3 || $1 == -h || $1 == --help ]]; then
  sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
dir=$(realpath -m "$1") http=$2 tcp=$3 interserver=${4:-0} extra=${5:-}
mkdir -p "$dir/data" "$dir/tmp" "$dir/log" "$dir/user_files"
{
  echo '<?xml version="1.0"?>'
  echo '<yandex>'
  echo "  <logger><level>warning</level><log>$dir/log/server.log</log>"
  echo "    <errorlog>$dir/log/error.log</errorlog><console>0</console></logger>"
  echo "  <listen_host>127.0.0.1</listen_host>"
  echo "  <http_port>$http</http_port>"
  echo "  <tcp_port>$tcp</tcp_port>"
  if [[ $interserver != 0 ]]; then
    echo "  <interserver_http_port>$interserver</interserver_http_port>"
    echo "  <interserver_http_host>127.0.0.1</interserver_http_host>"
  fi
  echo "  <path>$dir/data/</path>"
  echo "  <tmp_path>$dir/tmp/</tmp_path>"
  echo "  <user_files_path>$dir/user_files/</user_files_path>"
  echo "  <users_config>$dir/users.xml</users_config>"
  echo "  <default_profile>default</default_profile>"
  echo "  <default_database>default</default_database>"
  echo "  <mark_cache_size>67108864</mark_cache_size>"
  echo "  <uncompressed_cache_size>67108864</uncompressed_cache_size>"
  echo "  <max_concurrent_queries>100</max_concurrent_queries>"
  [[ -n $extra ]] && cat "$extra"
  echo '</yandex>'
} >"$dir/config.xml"
cat >"$dir/users.xml" <<'USERS'
<?xml version="1.0"?>
<yandex>
  <profiles><default><max_memory_usage>2000000000</max_memory_usage></default></profiles>
  <users>
    <default><password></password><networks><ip>127.0.0.1</ip></networks>
      <profile>default</profile><quota>default</quota></default>
  </users>
  <quotas><default></default></quotas>
</yandex>
USERS
cd "$dir"
exec clickhouse-server --config-file="$dir/config.xml"
