#!/usr/bin/env bash
# Builds the Debian packages liblogpi, liblogpi-dev and logcore for each
# architecture from the preset that targets it (amd64: default, i386, armhf),
# then checks them: lintian reports no error, apt accepts their Depends on this
# machine, and the logcore of the three packages unpacked into a scratch root
# runs its demo (armhf under qemu-arm).
#   scripts/build-packages.sh [amd64] [i386] [armhf]    (default: all three)
# The packages land in build/packages/<arch>/, with dpkg-deb --info and
# --contents of each in build/packages/<arch>/<package>.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
architectures=("$@")
[[ ${#architectures[@]} -gt 0 ]] || architectures=(amd64 i386 armhf)

for arch in "${architectures[@]}"; do
  case $arch in
    amd64) preset=default; multiarch=x86_64-linux-gnu; emulator=() ;;
    i386) preset=i386; multiarch=i386-linux-gnu; emulator=() ;;
    armhf) preset=armhf; multiarch=arm-linux-gnueabihf; emulator=(qemu-arm-static) ;;
    *) echo "build-packages: no preset builds '$arch' (amd64, i386, armhf)" >&2; exit 2 ;;
  esac
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)" >/dev/null
  out=$PWD/build/packages/$arch
  rm -rf "$out"
  mkdir -p "$out"
  # dpkg-shlibdeps looks up the libraries of the host architecture it is told.
  DEB_HOST_ARCH=$arch cpack --config "build/$preset/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
    { cat "$out/cpack.log"; exit 1; }
  rm -rf "$out/_CPack_Packages"
  debs=("$out"/*.deb)
  [[ ${#debs[@]} -eq 3 ]] || { echo "build-packages: ${#debs[@]} packages for $arch, not 3" >&2; exit 1; }
  for deb in "${debs[@]}"; do
    name=$(dpkg-deb --field "$deb" Package)
    { dpkg-deb --info "$deb"; dpkg-deb --contents "$deb"; } >"$out/$name.txt"
    echo "$(basename "$deb"): $(dpkg-deb --contents "$deb" | grep -vc '/$') files;" \
      "Depends: $(dpkg-deb --field "$deb" Depends)"
  done

  lintian --fail-on error --suppress-tags initial-upload-closes-no-bugs "${debs[@]}" 2>&1 |
    grep -v 'running with root privileges' >"$out/lintian.txt" || true
  if grep -q '^E:' "$out/lintian.txt"; then
    cat "$out/lintian.txt"
    echo "build-packages: lintian reports errors for $arch" >&2
    exit 1
  fi
  echo "lintian $arch: no error, $(grep -c '^W:' "$out/lintian.txt" || true) warnings"

  # Would apt take them here (their Depends resolve against the archive)?
  apt-get install --simulate --no-remove "${debs[@]}" >"$out/apt-simulate.txt" 2>&1 ||
    { cat "$out/apt-simulate.txt"; echo "build-packages: apt refuses the $arch packages" >&2; exit 1; }

  root=$(mktemp -d "${TMPDIR:-/tmp}/logpi-packages-XXXXXX")
  for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
  [[ -f $root/usr/lib/$multiarch/logpi/liblogpi.so ]] ||
    { echo "build-packages: no plug-in in /usr/lib/$multiarch/logpi" >&2; exit 1; }
  if ! demo=$(env -u LOGPI_PLUGIN NO_COLOR=1 TMPDIR="$root" "${emulator[@]}" "$root/usr/bin/logcore" demo 2>&1) ||
     ! grep -q 'loaded and opened' <<<"$demo"; then
    echo "$demo"
    echo "build-packages: the packaged logcore's demo failed for $arch" >&2
    exit 1
  fi
  echo "demo $arch: the packaged logcore loaded $(sed -n 's/^Plug-in \(.*\) loaded and opened.*/\1/p' <<<"$demo")" \
    "from /usr/lib/$multiarch/logpi and wrote $(sed -n 's/^Wrote \([0-9]*\) messages.*/\1/p' <<<"$demo") messages"
  rm -rf "$root"
done
