#!/usr/bin/env bash
# Installs every Debian package the builds, tests, benchmarks, fuzzers and packages need:
# native, i386 and armhf (Debian multiarch libraries, built with clang, run under qemu-user);
# then the browser tests' npm packages, pinned by their lockfile, which drive Debian's chromium.
# Idempotent: packages already present are skipped, so a prepared machine does nothing.
# --no-remove: a package that conflicts with an installed one (the GNU ARM cross compilers
# conflict with g++-multilib) stops the install instead of removing anything.
set -euo pipefail

native=(
  build-essential cmake pkg-config ninja-build
  libtinyxml-dev libwxgtk3.2-dev
  libgtest-dev libgmock-dev googletest
  libcli11-dev nlohmann-json3-dev libspdlog-dev ripgrep libcpp-httplib-dev
  libre2-dev libssl-dev rsyslog rsyslog-relp rsyslog-gnutls gnutls-bin lnav
  chromium
  clickhouse-server clickhouse-client zookeeper
  clang libclang-rt-14-dev valgrind wrk
  g++-multilib
  qemu-user-static binutils-arm-linux-gnueabihf
  dpkg-dev lintian file
)
i386=(
  libtinyxml-dev:i386 libwxgtk3.2-dev:i386 libgtest-dev:i386 libgmock-dev:i386 libspdlog-dev:i386
  libcpp-httplib-dev:i386 libre2-dev:i386 libssl-dev:i386
)
armhf=(
  libc6-dev:armhf libstdc++-12-dev:armhf
  libtinyxml-dev:armhf libwxgtk3.2-dev:armhf libgtest-dev:armhf libgmock-dev:armhf
  libcpp-httplib-dev:armhf libre2-dev:armhf libssl-dev:armhf
)

installed() {
  # An unqualified name means the native package, or the architecture-independent one.
  local name=$1
  [[ $name == *:* ]] || name="$name:$(dpkg --print-architecture)"
  dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -qx 'install ok installed' ||
    { [[ $1 != *:* ]] && dpkg-query -W -f='${Status}\n' "$1:all" 2>/dev/null | grep -qx 'install ok installed'; } ||
    { [[ $1 != *:* ]] && dpkg-query -W -f='${Architecture} ${Status}\n' "$1" 2>/dev/null | grep -qx 'all install ok installed'; }
}

missing=()
for pkg in "${native[@]}" "${i386[@]}" "${armhf[@]}"; do
  installed "$pkg" || missing+=("$pkg")
done
# Node.js as the machine has it (some bring their own, which conflicts with
# Debian's npm), else Debian's.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

browser_tests() {
  # npm ci takes exactly the lockfile's versions; puppeteer-core fetches no browser.
  local folder=tests/browser
  [[ -f $folder/package-lock.json ]] || return 0
  # npm ci rewrites node_modules/.package-lock.json: newer than the lockfile, it is done.
  if [[ -d $folder/node_modules/puppeteer-core &&
    $folder/node_modules/.package-lock.json -nt $folder/package-lock.json ]]; then
    return 0
  fi
  echo "install-deps: npm ci in $folder"
  (cd $folder && npm ci --no-audit --no-fund --loglevel=error)
}
cd "$(dirname "$0")/.."

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "install-deps: all packages present"
  browser_tests
  exit 0
fi

sudo=""
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo="sudo"
  else
    echo "install-deps: not root and no sudo; please install as root:" >&2
    echo "  dpkg --add-architecture i386 && dpkg --add-architecture armhf && apt-get update &&" \
      "apt-get install -y --no-remove ${missing[*]}" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
for arch in i386 armhf; do
  if ! dpkg --print-foreign-architectures | grep -qx $arch; then
    $sudo dpkg --add-architecture $arch
  fi
done
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get update -q || ! $sudo apt-get install -y -q --no-remove --no-install-recommends "${missing[@]}"; then
  echo "install-deps: apt-get failed; these packages are needed: ${missing[*]}" >&2
  exit 1
fi
browser_tests
