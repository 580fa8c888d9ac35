#!/usr/bin/env bash
# Installs everything the build needs on a Debian 12 machine, idempotently.
#  1. Debian 12 binary packages (only the missing ones are installed).
#  2. SDL3, Dear ImGui, libchdr and toml11, which Debian 12 lacks, from Debian's own
#     source packages of newer suites, built into a prefix outside the clone.
# A second run with everything in place only checks stamps and returns in seconds, saying so
# on one line. Its lines are named after the calling script ($PSXTRELVIK_SCRIPT) when there is one.
set -euo pipefail

PREFIX="${PSXTRELVIK_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/psxtrelvik-deps}"
JOBS="$(nproc 2>/dev/null || echo 2)"

SDL3_VERSION="3.2.10+ds-1"
IMGUI_VERSION="1.92.2b+ds-1"
IMGUI_LAYOUT=2  # bump when the set of files copied into the prefix changes
LIBCHDR_VERSION="0.3.0+dfsg-1"
TOML11_VERSION="4.4.0-2"

APT_PACKAGES=(
  build-essential cmake ninja-build pkg-config git dpkg-dev ca-certificates
  zlib1g-dev libzstd-dev liblzma-dev libflac-dev libfmt-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxi-dev libxss-dev libxfixes-dev
  libxkbcommon-dev libwayland-dev wayland-protocols libpulse-dev libasound2-dev
  libgl-dev libegl-dev libdrm-dev libgbm-dev libudev-dev libdbus-1-dev
  xvfb xauth libgl1-mesa-dri
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  mame-tools xdelta3
  fonts-lato fonts-noto-core
)

log() { printf '%s: dependencies: %s\n' "${PSXTRELVIK_SCRIPT:-setup-deps}" "$*"; }
# What was found in place, said on one line at the end when nothing had to be done.
PRESENT=()
DID_WORK=0
present() { PRESENT+=("$*"); }

as_root() {
  if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

install_apt_packages() {
  local missing=() p
  for p in "${APT_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    present "the Debian packages"
    return
  fi
  DID_WORK=1
  log "installing the Debian packages ${missing[*]}"
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# The mirror the machine already uses; nothing of a host name is kept in the repository.
debian_mirror() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri="$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)"
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri="$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }' /etc/apt/sources.list)"
  fi
  if [ -z "$uri" ]; then
    echo "setup-deps: cannot find a Debian mirror in /etc/apt" >&2
    exit 1
  fi
  printf '%s\n' "$uri"
}

APT_PRIVATE="$PREFIX/apt"
apt_private() {
  apt-get -q -o Dir::Etc::SourceList="$APT_PRIVATE/sources.list" \
    -o Dir::Etc::SourceParts=/nonexistent \
    -o Dir::State::Lists="$APT_PRIVATE/lists" \
    -o Dir::Cache="$APT_PRIVATE/cache" \
    -o Debug::NoLocking=1 "$@"
}

APT_PRIVATE_READY=0
prepare_private_apt() {
  [ "$APT_PRIVATE_READY" = 1 ] && return
  local mirror keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  mirror="$(debian_mirror)"
  mkdir -p "$APT_PRIVATE/lists/partial" "$APT_PRIVATE/cache/archives/partial"
  {
    for suite in trixie forky sid; do
      echo "deb-src [signed-by=$keyring] $mirror $suite main"
    done
  } > "$APT_PRIVATE/sources.list"
  log "fetching source indexes (private apt configuration)"
  apt_private update >"$APT_PRIVATE/update.log" 2>&1 || {
    cat "$APT_PRIVATE/update.log" >&2
    echo "setup-deps: apt-get update of the source indexes failed" >&2
    exit 1
  }
  APT_PRIVATE_READY=1
}

# fetch_source NAME PINNED -> prints the source directory; falls back to the newest
# version the indexes offer when the pinned one has gone.
fetch_source() {
  local name="$1" pinned="$2" dir="$PREFIX/src/$1" version
  mkdir -p "$dir"
  prepare_private_apt
  version="$pinned"
  if ! (cd "$dir" && apt_private source --download-only "$name=$pinned" >"$dir/fetch.log" 2>&1); then
    version="$(apt_private showsrc "$name" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -V | tail -n 1)"
    if [ -z "$version" ]; then
      cat "$dir/fetch.log" >&2
      echo "setup-deps: no source package $name in the indexes" >&2
      exit 1
    fi
    log "$name $pinned is gone from the indexes; using $version"
    (cd "$dir" && apt_private source --download-only "$name=$version" >"$dir/fetch.log" 2>&1) || {
      cat "$dir/fetch.log" >&2
      echo "setup-deps: downloading source $name=$version failed" >&2
      exit 1
    }
  fi
  local upstream="${version#*:}"
  upstream="${upstream%-*}"
  local tarball
  tarball="$(ls "$dir"/"${name}"_"${upstream}".orig.tar.* 2>/dev/null | head -n 1)"
  if [ -z "$tarball" ]; then
    echo "setup-deps: no orig tarball for $name $version in $dir" >&2
    exit 1
  fi
  rm -rf "$dir/tree"
  mkdir -p "$dir/tree"
  tar -xf "$tarball" -C "$dir/tree" --strip-components=1
  printf '%s\n' "$version" > "$dir/version"
}

stamp_ok() { [ -f "$PREFIX/stamps/$1" ] && [ "$(cat "$PREFIX/stamps/$1")" = "$2" ]; }
stamp_set() { mkdir -p "$PREFIX/stamps"; printf '%s\n' "$2" > "$PREFIX/stamps/$1"; }

build_sdl3() {
  if stamp_ok sdl3 "$SDL3_VERSION"; then present "SDL3 $SDL3_VERSION"; return; fi
  DID_WORK=1
  fetch_source libsdl3 "$SDL3_VERSION"
  local src="$PREFIX/src/libsdl3"
  log "building SDL3 $(cat "$src/version")"
  cmake -S "$src/tree" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_INSTALL_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib >"$src/configure.log" 2>&1 \
    || { tail -n 40 "$src/configure.log" >&2; exit 1; }
  cmake --build "$src/build" -j "$JOBS" >"$src/build.log" 2>&1 || { tail -n 40 "$src/build.log" >&2; exit 1; }
  cmake --install "$src/build" >"$src/install.log" 2>&1 || { tail -n 40 "$src/install.log" >&2; exit 1; }
  rm -rf "$src/build" "$src/tree"
  stamp_set sdl3 "$SDL3_VERSION"
}

build_libchdr() {
  if stamp_ok libchdr "$LIBCHDR_VERSION"; then present "libchdr $LIBCHDR_VERSION"; return; fi
  DID_WORK=1
  fetch_source libchdr "$LIBCHDR_VERSION"
  local src="$PREFIX/src/libchdr"
  log "building libchdr $(cat "$src/version")"
  cmake -S "$src/tree" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DWITH_SYSTEM_ZLIB=ON -DWITH_SYSTEM_ZSTD=ON -DBUILD_SHARED_LIBS=OFF -DINSTALL_STATIC_LIBS=ON \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib >"$src/configure.log" 2>&1 \
    || { tail -n 40 "$src/configure.log" >&2; exit 1; }
  cmake --build "$src/build" -j "$JOBS" >"$src/build.log" 2>&1 || { tail -n 40 "$src/build.log" >&2; exit 1; }
  cmake --install "$src/build" >"$src/install.log" 2>&1 || true
  # Its install step does not reliably copy the static archives or the headers.
  mkdir -p "$PREFIX/lib" "$PREFIX/include"
  find "$src/build" -name 'libchdr*.a' -exec cp -f {} "$PREFIX/lib/" \;
  find "$src/build" -name 'liblzma*.a' -exec cp -f {} "$PREFIX/lib/libchdr-lzma.a" \; 2>/dev/null || true
  rm -rf "$PREFIX/include/libchdr"
  cp -r "$src/tree/include/libchdr" "$PREFIX/include/"
  [ -f "$PREFIX/lib/libchdr-static.a" ] || { echo "setup-deps: libchdr-static.a was not built" >&2; exit 1; }
  rm -rf "$src/build" "$src/tree"
  stamp_set libchdr "$LIBCHDR_VERSION"
}

install_imgui() {
  if stamp_ok imgui "$IMGUI_VERSION/$IMGUI_LAYOUT"; then present "Dear ImGui $IMGUI_VERSION"; return; fi
  DID_WORK=1
  fetch_source imgui "$IMGUI_VERSION"
  local src="$PREFIX/src/imgui" dst="$PREFIX/share/imgui"
  rm -rf "$dst"
  mkdir -p "$dst/backends"
  cp "$src/tree"/imgui*.cpp "$src/tree"/imgui*.h "$src/tree"/imconfig.h "$src/tree"/imstb_*.h "$dst/"
  cp "$src/tree"/backends/imgui_impl_sdl3.* "$src/tree"/backends/imgui_impl_opengl3* "$dst/backends/"
  cp "$src/tree/LICENSE.txt" "$dst/" 2>/dev/null || true
  rm -rf "$src/tree"
  stamp_set imgui "$IMGUI_VERSION/$IMGUI_LAYOUT"
}

install_toml11() {
  if stamp_ok toml11 "$TOML11_VERSION"; then present "toml11 $TOML11_VERSION"; return; fi
  DID_WORK=1
  fetch_source toml11 "$TOML11_VERSION"
  local src="$PREFIX/src/toml11"
  rm -rf "$PREFIX/include/toml11" "$PREFIX/include/toml.hpp"
  mkdir -p "$PREFIX/include"
  cp -r "$src/tree/include/." "$PREFIX/include/"
  [ -f "$PREFIX/include/toml.hpp" ] || { echo "setup-deps: toml11 headers not found" >&2; exit 1; }
  rm -rf "$src/tree"
  stamp_set toml11 "$TOML11_VERSION"
}

main() {
  install_apt_packages
  mkdir -p "$PREFIX"
  build_sdl3
  build_libchdr
  install_imgui
  install_toml11
  # The versions actually used (a pinned version may have been replaced by the suite's own).
  {
    for name in libsdl3 imgui libchdr toml11; do
      echo "$name $(cat "$PREFIX/src/$name/version")"
    done
  } > "$PREFIX/versions.txt"
  if [ "$DID_WORK" = 0 ]; then
    local list
    list="$(printf '%s, ' "${PRESENT[@]}")"
    log "all in place (${list%, }; the ones from source in $PREFIX)"
  else
    log "ready in $PREFIX"
  fi
}

main "$@"
