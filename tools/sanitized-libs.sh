#!/usr/bin/env bash
# Builds libsndfile and the codecs it reads with (Ogg, Vorbis, FLAC, Opus, mpg123, LAME) from Debian's own source
# packages, instrumented like the clang sanitizer build (AddressSanitizer and libFuzzer's coverage), so
# that fuzzing the import sees inside the parsers. Prints the install prefix; the build is kept in a cache
# folder outside the clone, keyed by the versions, the flags, the compiler and this script.
# VT_SANITIZED_JOBS bounds each package's make jobs (default: every core).
# Apt runs with a private configuration (its own source list, lists and archive folders): the machine's
# own apt set-up is neither read nor changed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Bookworm's versions, pinned: a new Debian revision is taken on purpose, by editing this list.
sources=(libogg=1.3.5-3 libvorbis=1.3.7-1 flac=1.4.2+ds-2 opus=1.3.1-3 mpg123=1.31.2-1+deb12u1 lame=3.100-6
    libsndfile=1.2.0-1+deb12u1)
cc="${VT_SANITIZED_CC:-clang-14}"
sanitize="-fsanitize=address,fuzzer-no-link"
flags="-O1 -gline-tables-only -fno-omit-frame-pointer"
# Each package's configure options (CMake's for libsndfile, whose Debian tarball has no configure script); a
# package finds the ones it needs through pkg-config or the prefix, so it is built after them (see the rounds
# below). libsndfile offers MP3 only with both mpg123 (reading) and LAME (writing).
declare -A options=(
    [libogg]=""
    [libvorbis]="--disable-oggtest"
    [flac]="--disable-cpplibs --disable-programs --disable-examples --disable-doxygen-docs --disable-oggtest"
    [opus]="--disable-doc --disable-extra-programs"
    [mpg123]="--with-audio=dummy --with-default-audio=dummy --disable-modules"
    [lame]="--disable-frontend --disable-gtktest --disable-decoder"
    [libsndfile]="-DBUILD_SHARED_LIBS=ON -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF
        -DENABLE_CPACK=OFF -DINSTALL_MANPAGES=OFF -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=ON"
)

key="$( (printf '%s\n' "${sources[@]}" "$sanitize" "$flags"; cat "$0"; "$cc" --version | head -1) |
    sha256sum | cut -c1-16)"
root="${VT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vizidazozi}/sanitized-libs"
prefix="$root/$key"
mkdir -p "$root"
# One build at a time per cache: a second run waits for the first and then uses its result.
exec 9>"$root/lock"
flock 9
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

work="$(mktemp -d "$root/work-XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/src"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
for suite in bookworm bookworm-updates; do
    echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian $suite main"
done >"$work/sources.list"
echo "deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main" >>"$work/sources.list"
apt=(apt-get -q -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o APT::Sandbox::User=root)
"${apt[@]}" update >&2
# The files are checked against the hashes of the signed source index. Upstream's own signatures (.asc) are
# left out: the index's hash covers the tarball already, and the mirror does not always carry them.
"${apt[@]}" source --print-uris "${sources[@]}" | sed -n "s/^'\([^']*\)' \([^ ]*\) [0-9]* SHA256:\([0-9a-f]*\)$/\1 \2 \3/p" |
    while read -r uri file sha; do
        case "$file" in *.asc | *.dsc) continue ;; esac
        curl -fsSL -o "$work/src/$file" "$uri"
        echo "$sha  $work/src/$file" | sha256sum -c --quiet -
    done
# Each package unpacked as dpkg-source would: upstream's tarball, then Debian's folder and its patch series.
for entry in "${sources[@]}"; do
    name="${entry%%=*}" version="${entry#*=}"
    upstream="${version%-*}"
    folder="$work/src/$name"
    mkdir -p "$folder"
    tar -xf "$work/src/${name}_${upstream}.orig.tar."* -C "$folder" --strip-components=1
    tar -xf "$work/src/${name}_${version}.debian.tar."* -C "$folder"
    if [ -f "$folder/debian/patches/series" ]; then
        sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$folder/debian/patches/series" | while read -r patch _; do
            patch -d "$folder" -p1 -s <"$folder/debian/patches/$patch"
        done
    fi
    # Debian regenerates the build files (autoreconf) after patching; without the autotools here, the
    # shipped ones get one time, later than the patched sources, so that make does not try to.
    sleep 1
    find "$folder" \( -name aclocal.m4 -o -name configure -o -name Makefile.in -o -name config.h.in \) \
        -exec touch -d "@$(date +%s)" {} +
done

# Configure runs plain (its many small test programs would each be linked and run instrumented, for
# nothing); the instrumentation comes in through the compiler named to make, which also links.
export CC="$cc" CFLAGS="$flags" LDFLAGS="-Wl,-rpath,$prefix/lib" PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
# Programs the builds run to make their tables are instrumented too; a leak in one of those is no finding.
export ASAN_OPTIONS=detect_leaks=0
jobs="${VT_SANITIZED_JOBS:-$(nproc)}"
rm -rf "$prefix"
build() {
    local name="$1"
    local -a words
    read -r -d '' -a words <<<"${options[$name]}" || true
    if [ -x "$work/src/$name/configure" ]; then
        (cd "$work/src/$name" && ./configure -q --prefix="$prefix" --disable-static --enable-shared "${words[@]}" >&2 &&
            make -s -j "$jobs" CC="$cc $sanitize" >&2 && make -s install >/dev/null)
    else
        # CMake's checks link and run instrumented, which they survive; the build type stays empty so that
        # only the flags above apply.
        cmake -S "$work/src/$name" -B "$work/src/$name/build" -G "Unix Makefiles" -DCMAKE_C_COMPILER="$cc" \
            -DCMAKE_C_FLAGS="$flags $sanitize" -DCMAKE_BUILD_TYPE= -DCMAKE_INSTALL_PREFIX="$prefix" \
            -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
            -DCMAKE_INSTALL_RPATH="$prefix/lib" "${words[@]}" >/dev/null &&
            cmake --build "$work/src/$name/build" -j "$jobs" >/dev/null &&
            cmake --install "$work/src/$name/build" >/dev/null
    fi
}
# Configure scripts are slow and serial: the packages that need nothing of each other are built together.
for round in "libogg opus mpg123 lame" "libvorbis flac" "libsndfile"; do
    pids=()
    for name in $round; do
        build "$name" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do
        wait "$pid"
    done
done
# A codec that libsndfile's configuration did not find would leave it silently without that format.
for feature in HAVE_EXTERNAL_XIPH_LIBS HAVE_MPEG; do
    if ! grep -q "^#define $feature 1" "$work/src/libsndfile/build/src/config.h"; then
        echo "sanitized-libs: libsndfile was configured without $feature" >&2
        exit 1
    fi
done
touch "$prefix/.complete"
echo "$prefix"
