#!/usr/bin/env bash
# Cross-builds the static Windows x64 libraries the plug-in links (libsndfile and its codecs, pugixml, FFTW,
# libsoxr, libpng, libjpeg) from Debian bookworm's own source packages with MinGW-w64 (posix threads), and prints the
# folder they were installed into. The folder lies outside the clone and is named by a key made of this
# script (the pinned versions and every flag are in it) and the compiler's version, so an unchanged key
# reuses the built libraries. The machine's own apt setup is never changed: the sources come through a
# private apt configuration of their own. Each finished library leaves a stamp in the unfinished folder, so a
# run after a failure builds only what is still missing.
# Usage: tools/windows-libs.sh            (VT_WINDOWS_LIBS_CACHE overrides the cache folder)
set -euo pipefail

# Source package = version, as bookworm (with its point releases) has them.
packages=(
    libogg=1.3.5-3
    libvorbis=1.3.7-1
    flac=1.4.2+ds-2
    opus=1.3.1-3
    mpg123=1.31.2-1+deb12u1
    lame=3.100-6
    libsndfile=1.2.0-1+deb12u1
    pugixml=1.13-0.2
    fftw3=3.3.10-1
    libsoxr=0.1.3-4
    libpng1.6=1.6.39-2+deb12u5
    libjpeg-turbo=1:2.1.5-2
)
host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
cflags="-O2 -DNDEBUG"

command -v "$cxx" >/dev/null || { echo "$cxx is missing: apt-get install g++-mingw-w64-x86-64-posix" >&2; exit 1; }
script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
cacheRoot="${VT_WINDOWS_LIBS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vizidazozi/windows-libs}"
key="$( { cat "$script"; "$cxx" --version | head -1; } | sha256sum | cut -c1-16)"
prefix="$cacheRoot/$key"
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

mkdir -p "$cacheRoot/sources" "$cacheRoot/apt/lists/partial" "$cacheRoot/apt/cache/archives/partial"
# One run at a time builds a key; a second one waits and then finds the libraries made.
exec 9>"$cacheRoot/$key.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
work="$(mktemp -d "$cacheRoot/build-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$prefix.part/.built"
echo "windows-libs: building the libraries into $prefix (about half an hour on a busy 8-core machine when none is built)" >&2
[ -z "$(ls "$prefix.part/.built")" ] || echo "windows-libs: continuing in $prefix.part: $(ls "$prefix.part/.built" | tr '\n' ' ')" >&2
jobs="${VT_WINDOWS_LIBS_JOBS:-$(( ($(nproc) + 1) / 2 ))}"
log="$work/log"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
{
    for suite in bookworm bookworm-updates; do
        echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main"
    done
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main"
} > "$cacheRoot/apt/sources.list"
apt=(apt-get -q -o "Dir::Etc::SourceList=$cacheRoot/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
     -o "Dir::State::Lists=$cacheRoot/apt/lists" -o "Dir::Cache=$cacheRoot/apt/cache" -o Dir::State::status=/dev/null
     -o APT::Sandbox::User=root)

fail() {
    cp "$log" "$cacheRoot/failed.log" 2>/dev/null || true
    echo "windows-libs: $1 (the last lines of $cacheRoot/failed.log follow)" >&2
    tail -40 "$log" >&2 || true
    exit 1
}

# Every .dsc names the files of its package; the package is fetched only when one of them is missing.
# apt checks each file against the signed index as it downloads, and fails the whole fetch when an optional
# upstream signature is missing from the archive, so a complete set of the needed files is what counts.
fetched=""
fetch() {
    local pinned="$1" name="${1%%=*}" version="${1#*=}"
    local dsc="$cacheRoot/sources/${name}_${version#*:}.dsc"
    if [ -f "$dsc" ] && needed "$dsc" | while read -r f; do [ -f "$cacheRoot/sources/$f" ] || exit 1; done; then
        return
    fi
    if [ -z "$fetched" ]; then
        "${apt[@]}" update >>"$log" 2>&1 || fail "apt could not read the source index"
        fetched=1
    fi
    (cd "$cacheRoot/sources" && "${apt[@]}" source --download-only "$pinned" >>"$log" 2>&1) || true
    [ -f "$dsc" ] || fail "the source package $pinned could not be fetched (is the pinned version still in bookworm?)"
    needed "$dsc" | while read -r f; do
        [ -f "$cacheRoot/sources/$f" ] || fail "the source package $pinned lacks $f"
    done
}

# The tarballs a .dsc lists, without the upstream signatures.
needed() {
    awk '/^Checksums-Sha256:/{f=1; next} /^[^ ]/{f=0} f && NF==3 {print $3}' "$1" | grep -v '\.asc$'
}

# Unpacks a 3.0 (quilt) package: the upstream tarball, the debian folder over it, then its patches in order.
unpack() {
    local name="${1%%=*}" version="${1#*=}"
    local dsc="$cacheRoot/sources/${name}_${version#*:}.dsc" dir="$work/$name"
    (cd "$cacheRoot/sources" && needed "$dsc" | while read -r f; do
        grep -q "$(sha256sum "$f" | cut -d' ' -f1) .* $f\$" "$dsc" || exit 1
    done) || fail "a tarball of $name does not match its .dsc"
    mkdir -p "$dir"
    for f in $(needed "$dsc"); do
        case "$f" in
            *.debian.tar.*) ;;
            *.orig.tar.*) tar -xf "$cacheRoot/sources/$f" -C "$dir" --strip-components=1 ;;
        esac
    done
    for f in $(needed "$dsc"); do
        case "$f" in *.debian.tar.*) tar -xf "$cacheRoot/sources/$f" -C "$dir" ;; esac
    done
    if [ -f "$dir/debian/patches/series" ]; then
        grep -v '^\s*#' "$dir/debian/patches/series" | while read -r p _; do
            [ -n "$p" ] || continue
            patch -d "$dir" -p1 -s -N < "$dir/debian/patches/$p" >>"$log" 2>&1 || fail "the Debian patch $name/$p did not apply"
        done
    fi
    echo "$dir"
}

cat > "$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$host "$prefix.part")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# True when the library was built by an earlier run.
built() { [ -f "$prefix.part/.built/${1%%=*}" ]; }
stamp() { touch "$prefix.part/.built/${1%%=*}"; }

cmakeBuild() {
    local name="$1"; shift
    local dir
    built "$name" && return
    dir="$(unpack "$name")"
    cmake -S "$dir${SUBDIR:-}" -B "$dir/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="$cflags" -DCMAKE_CXX_FLAGS_RELEASE="$cflags" \
        -DCMAKE_INSTALL_PREFIX="$prefix.part" -DCMAKE_PREFIX_PATH="$prefix.part" -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_POLICY_DEFAULT_CMP0074=NEW "$@" >>"$log" 2>&1 || fail "$name did not configure"
    cmake --build "$dir/build" -j "$jobs" >>"$log" 2>&1 || fail "$name did not build"
    cmake --install "$dir/build" >>"$log" 2>&1 || fail "$name did not install"
    [ -z "${AFTER:-}" ] || $AFTER "$dir"
    stamp "$name"
}

autotoolsBuild() {
    local name="$1"; shift
    local dir
    built "$name" && return
    dir="$(unpack "$name")"
    # A build made once has no use for the dependency files, which take FFTW's configure minutes to write.
    (cd "$dir" && CC="$cc" CFLAGS="$cflags ${EXTRA_CFLAGS:-}" CPPFLAGS="-I$prefix.part/include" LDFLAGS="-L$prefix.part/lib" \
        ./configure --host=$host --prefix="$prefix.part" --enable-static --disable-shared --disable-dependency-tracking \
        "$@") >>"$log" 2>&1 \
        || fail "$name did not configure"
    make -C "$dir" -j "$jobs" >>"$log" 2>&1 || fail "$name did not build"
    make -C "$dir" install >>"$log" 2>&1 || fail "$name did not install"
    stamp "$name"
}

version() { for p in "${packages[@]}"; do [ "${p%%=*}" = "$1" ] && echo "$p"; done; }

for p in "${packages[@]}"; do fetch "$p"; done

buildOgg() {
    cmakeBuild "$(version libogg)" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
    cmakeBuild "$(version libvorbis)" -DBUILD_TESTING=OFF
    cmakeBuild "$(version flac)" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
        -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_OGG=ON
}
# This release's CMake files are incomplete in its tarball; its configure script is whole. Its script turns
# on the C library's checked copies where nothing has set them, and MinGW has those only in a DLL of its own.
buildOpus() {
    EXTRA_CFLAGS=-D_FORTIFY_SOURCE=0 autotoolsBuild "$(version opus)" --disable-extra-programs --disable-doc \
        --disable-stack-protector
}
buildMpg123() {
    autotoolsBuild "$(version mpg123)" --with-cpu=x86-64 --disable-components --enable-libmpg123 \
        --disable-modules --with-default-audio=dummy
}
buildLame() { autotoolsBuild "$(version lame)" --disable-frontend --disable-decoder --disable-gtktest --disable-rpath; }
buildSmall() {
    cmakeBuild "$(version pugixml)" -DPUGIXML_BUILD_TESTS=OFF
    cmakeBuild "$(version libpng1.6)" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DZLIB_LIBRARY=/usr/$host/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$host/include
    AFTER=installJpegInternals cmakeBuild "$(version libjpeg-turbo)" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
        -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF
    cmakeBuild "$(version libsoxr)" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF \
        -DWITH_AVFFT=OFF
}
# JUCE's JPEG reader asks for the library's internals, whose header is not installed.
installJpegInternals() { cp "$1/jpegint.h" "$prefix.part/include/"; }
# The same single-precision FFTW, with the same SIMD kernels, as Debian builds for amd64. Its configure script
# compiles only the kernels with their instruction sets and picks them at run time (its CMake files compile
# the whole library for the newest set). MinGW's C library has no aligned malloc that FFTW knows, so it
# aligns its own.
buildFftw() {
    autotoolsBuild "$(version fftw3)" --enable-single --enable-sse --enable-avx --with-our-malloc --disable-fortran \
        --disable-doc --disable-threads --disable-openmp --disable-mpi
}

# Libraries that do not need each other build at the same time (configure scripts are mostly waiting);
# each keeps a log of its own, shown when it fails.
pids=()
for group in buildOgg buildOpus buildMpg123 buildLame buildSmall buildFftw; do
    ( log="$work/$group.log"; "$group" ) &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ "$failed" -eq 0 ] || exit 1
log="$work/sndfile.log"
# FLAC's header declares its functions as imported from a DLL unless told the library is static.
cmakeBuild "$(version libsndfile)" -DCMAKE_C_FLAGS="-DFLAC__NO_DLL" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF \
    -DENABLE_CPACK=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON -DBUILD_REGTEST=OFF -DINSTALL_MANPAGES=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Sndio=ON -DCMAKE_DISABLE_FIND_PACKAGE_ALSA=ON -DCMAKE_DISABLE_FIND_PACKAGE_Speex=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_SQLite3=ON -DCMAKE_DISABLE_FIND_PACKAGE_Python=ON

printf '%s\n' "${packages[@]}" > "$prefix.part/versions.txt"
touch "$prefix.part/.complete"
rm -rf "$prefix" "$prefix.part/.built"
mv "$prefix.part" "$prefix"
echo "$prefix"
