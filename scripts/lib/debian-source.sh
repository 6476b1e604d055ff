# Debian's source packages, through a deb-src entry of our own that lives in
# a build folder only: the system's apt configuration is never touched. The
# apt state and every package downloaded are kept in one folder for all the
# builds that need them (the fuzzing build's libraries and the Windows
# build's), so each is fetched once. Source this file, then:
#   fetch_source PACKAGE DESTINATION     (PACKAGE's source unpacked in it)
debian_sources="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build-sources"

fetch_source() {
  local package="$1" destination="$2"
  local apt="$debian_sources/apt" downloads="$debian_sources/packages/$package"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt/sources.sources" 2>/dev/null \
    || grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$apt/sources.list"
  local opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  [ -f "$apt/updated" ] || { apt-get "${opts[@]}" update -qq >/dev/null && touch "$apt/updated"; }
  if ! compgen -G "$downloads/*.dsc" >/dev/null; then
    # Downloaded beside, then put in place whole: an interrupted download
    # is never taken for a complete one.
    local partial="$downloads.partial" version
    rm -rf "$partial" && mkdir -p "$partial"
    if ! (cd "$partial" && apt-get "${opts[@]}" source --download-only -qq "$package" >/dev/null 2>&1); then
      # The newest version may be listed by an archive that does not hold
      # its source (a security update): any other version listed will do.
      for version in $(apt-cache "${opts[@]}" showsrc "$package" | sed -n 's/^Version: //p') ""; do
        [ -n "$version" ] || { echo "no source of $package could be fetched" >&2; return 1; }
        rm -rf "${partial:?}"/* && (cd "$partial" && apt-get "${opts[@]}" source --download-only -qq \
          "$package=$version" >/dev/null 2>&1) && break
      done
    fi
    rm -rf "$downloads" && mv "$partial" "$downloads"
  fi
  local dsc
  dsc=$(compgen -G "$downloads/*.dsc" | head -1)
  mkdir -p "$destination"
  (cd "$destination" && dpkg-source --no-check -x "$dsc" >/dev/null 2>&1) \
    || { echo "the source of $package would not unpack" >&2; return 1; }
}

# Builds libbz2.a from Debian's bzip2 source with the given compiler and
# flags into DESTINATION/lib, its header into DESTINATION/include.
#   build_libbz2 CC "FLAGS" DESTINATION WORK_FOLDER
build_libbz2() {
  local cc="$1" flags="$2" destination="$3" work="$4"
  [ -f "$destination/lib/libbz2.a" ] && return 0
  rm -rf "$work/src-bzip2"
  fetch_source bzip2 "$work/src-bzip2"
  local src objs=() f
  src=$(find "$work/src-bzip2" -maxdepth 1 -type d -name 'bzip2-*' | head -1)
  mkdir -p "$destination/lib" "$destination/include"
  for f in blocksort huffman crctable randtable compress decompress bzlib; do
    # shellcheck disable=SC2086
    $cc $flags -D_FILE_OFFSET_BITS=64 -c "$src/$f.c" -o "$work/src-bzip2/$f.o"
    objs+=("$work/src-bzip2/$f.o")
  done
  "${AR:-ar}" rcs "$destination/lib/libbz2.a" "${objs[@]}"
  cp "$src/bzlib.h" "$destination/include/"
}

# Builds libzstd.a from Debian's libzstd source with the given compiler and
# flags into DESTINATION/lib, its headers into DESTINATION/include, without
# the assembly (written for ELF). The launcher reads zstd only, so only the
# decoder's objects are linked into it; the tests make patches as well.
#   build_libzstd CC "FLAGS" DESTINATION WORK_FOLDER
build_libzstd() {
  local cc="$1" flags="$2" destination="$3" work="$4"
  [ -f "$destination/lib/libzstd.a" ] && return 0
  rm -rf "$work/src-libzstd"
  fetch_source libzstd "$work/src-libzstd"
  local src objs=() f o
  src=$(find "$work/src-libzstd" -maxdepth 1 -type d -name 'libzstd-*' | head -1)
  mkdir -p "$destination/lib" "$destination/include"
  for f in "$src"/lib/common/*.c "$src"/lib/compress/*.c "$src"/lib/decompress/*.c; do
    o="$work/src-libzstd/$(basename "$(dirname "$f")")-$(basename "$f" .c).o"
    # shellcheck disable=SC2086
    $cc $flags -DZSTD_DISABLE_ASM=1 -DZSTD_LEGACY_SUPPORT=0 \
      -I"$src/lib" -I"$src/lib/common" -c "$f" -o "$o"
    objs+=("$o")
  done
  "${AR:-ar}" rcs "$destination/lib/libzstd.a" "${objs[@]}"
  cp "$src/lib/zstd.h" "$src/lib/zstd_errors.h" "$destination/include/"
}

# Builds libsodium.a from Debian's libsodium source for HOST (a configure
# triplet) into DESTINATION/lib, its headers into DESTINATION/include. Only
# the minimal set (signatures among it) is built: the rest is not used.
#   build_libsodium HOST DESTINATION WORK_FOLDER
build_libsodium() {
  local host="$1" destination="$2" work="$3"
  [ -f "$destination/lib/libsodium.a" ] && return 0
  rm -rf "$work/src-libsodium"
  fetch_source libsodium "$work/src-libsodium"
  local src
  src=$(find "$work/src-libsodium" -maxdepth 1 -type d -name 'libsodium-*' | head -1)
  (cd "$src" && { [ -x configure ] || autoreconf -fi >"$work/libsodium-autoreconf.log" 2>&1; } \
   && ./configure --host="$host" --prefix="$destination" --disable-shared \
     --enable-static --enable-minimal --disable-pie >"$work/libsodium-configure.log" 2>&1 \
   && make -j "$(nproc)" >"$work/libsodium-make.log" 2>&1 && make install >/dev/null 2>&1) \
    || { tail -30 "$work"/libsodium-*.log >&2; echo "libsodium: build failed" >&2; return 1; }
}
