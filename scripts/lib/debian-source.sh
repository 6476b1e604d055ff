# Debian's source packages, through a deb-src entry of our own that lives in
# a build folder only: the system's apt configuration is never touched.
# Source this file, then:
#   fetch_source PACKAGE DESTINATION APT_STATE_FOLDER
fetch_source() {
  local package="$1" destination="$2" apt="$3"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$apt/sources.sources" 2>/dev/null \
    || grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$apt/sources.list"
  local opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o "APT::Sandbox::User=root")
  [ -f "$apt/updated" ] || { apt-get "${opts[@]}" update -qq >/dev/null && touch "$apt/updated"; }
  mkdir -p "$destination"
  (cd "$destination" && apt-get "${opts[@]}" source -qq "$package" >/dev/null 2>&1) && return 0
  # The newest version may be listed by an archive that does not hold its
  # source (a security update): any other version listed will do.
  local version
  for version in $(apt-cache "${opts[@]}" showsrc "$package" | sed -n 's/^Version: //p'); do
    rm -rf "${destination:?}"/* && (cd "$destination" && apt-get "${opts[@]}" source -qq "$package=$version" >/dev/null 2>&1) \
      && return 0
  done
  echo "no source of $package could be fetched" >&2
  return 1
}

# Builds libbz2.a from Debian's bzip2 source with the given compiler and
# flags into DESTINATION/lib, its header into DESTINATION/include.
#   build_libbz2 CC "FLAGS" DESTINATION WORK_FOLDER
build_libbz2() {
  local cc="$1" flags="$2" destination="$3" work="$4"
  [ -f "$destination/lib/libbz2.a" ] && return 0
  rm -rf "$work/src-bzip2"
  fetch_source bzip2 "$work/src-bzip2" "$work/apt"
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
  fetch_source libzstd "$work/src-libzstd" "$work/apt"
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
  fetch_source libsodium "$work/src-libsodium" "$work/apt"
  local src
  src=$(find "$work/src-libsodium" -maxdepth 1 -type d -name 'libsodium-*' | head -1)
  (cd "$src" && { [ -x configure ] || autoreconf -fi >"$work/libsodium-autoreconf.log" 2>&1; } \
   && ./configure --host="$host" --prefix="$destination" --disable-shared \
     --enable-static --enable-minimal --disable-pie >"$work/libsodium-configure.log" 2>&1 \
   && make -j "$(nproc)" >"$work/libsodium-make.log" 2>&1 && make install >/dev/null 2>&1) \
    || { tail -30 "$work"/libsodium-*.log >&2; echo "libsodium: build failed" >&2; return 1; }
}
