#!/usr/bin/env bash
# The Debian package as a host gets it: CPack makes it from this build; lintian finds no
# error in it and no warning the README does not list; its Depends holds every library
# the program links or opens itself; the desktop entry and the AppStream metadata
# validate and name the package's version; the manual page says what --help says; and
# the program unpacked into a fresh root (dpkg-deb -x) answers --version and --help and
# starts under Xvfb on the resources it finds from that installed layout.
#
# Usage: PackageTest.sh <build dir> <source dir> <version> <application id>
# Exits 77 (skipped) after every other check passed when lintian or appstreamcli is
# missing, saying which.
set -euo pipefail
build=$1 source=$2 version=$3 app_id=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
missing=()
work=$(mktemp -d)
xvfb_pid="" board_pid=""
cleanup() {
  # Only what this test started, by its id.
  if [ -n "$board_pid" ]; then kill "$board_pid" 2>/dev/null || true; wait "$board_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
for tool in cpack dpkg-deb dpkg-query readelf Xvfb xwininfo desktop-file-validate man; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

# ---- The package ---------------------------------------------------------------------
arch=$(dpkg --print-architecture)
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }
deb=$work/out/cueboard_${version}_${arch}.deb
[ -f "$deb" ] || fail "no $(basename "$deb"); made: $(ls "$work/out")"
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = cueboard ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/cueboard
[ -x "$program" ] || fail "the package has no usr/bin/cueboard"

# Every library the shipped programs link (NEEDED) or open themselves with dlopen (the
# name handed to SharedLibrary::load in the sources; a compiler may build such a short
# string out of immediates, so the binaries cannot be searched for it) comes from a
# package that Depends lists.
depends=" $(field Depends | sed 's/([^)]*)//g; s/|/,/g; s/,/ /g') "
mapfile -t elves < <(find "$root" -type f \( -name '*.so' -o -perm -u+x \) -exec sh -c \
  'readelf -h "$1" >/dev/null 2>&1 && echo "$1"' _ {} \;)
[ "${#elves[@]}" -ge 3 ] || fail "expected the program and its two modules, found: ${elves[*]}"
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
mapfile -t sonames < <(
  for elf in "${elves[@]}"; do readelf -d "$elf" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p'; done
  grep -rhozE 'SharedLibrary::load<[A-Za-z0-9_:]+>\([[:space:]]*"lib[^"]+"' --include='*.cpp' "$source" \
    --exclude-dir=build --exclude-dir=tests | tr '\0' '\n' | grep -oE '"lib[^"]+"' | tr -d '"'
  true)
mapfile -t sonames < <(printf '%s\n' "${sonames[@]}" | sort -u)
for required in libSDL2-2.0.so.0 libsndfile.so.1 libsoxr.so.0 libpulse.so.0 libzip.so.4 libQt6Core.so.6; do
  printf '%s\n' "${sonames[@]}" | grep -qx "$required" || fail "neither linked nor loaded: $required"
done
for soname in "${sonames[@]}"; do
  owner=$(dpkg-query -S "*/$triplet/$soname" 2>/dev/null | head -n1 | cut -d: -f1) || true
  [ -n "$owner" ] || fail "no installed package holds $soname, which the program loads"
  [[ $depends == *" $owner "* ]] || fail "Depends lacks $owner, which holds $soname: $(field Depends)"
done
echo "Depends covers ${#sonames[@]} libraries: $(field Depends)"

# Nothing in the package points back into the build tree.
for elf in "${elves[@]}"; do
  if readelf -d "$elf" | grep -qE 'RPATH|RUNPATH'; then fail "$elf keeps a run path"; fi
done

# ---- lintian -------------------------------------------------------------------------
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 ||
    { cat "$work/lintian.txt" >&2; fail "lintian reports errors"; }
  while read -r tag; do
    grep -qF "\`$tag\`" "$source/README.md" ||
      { cat "$work/lintian.txt" >&2; fail "lintian warns $tag, which the README does not list"; }
  done < <(sed -n 's/^W: [^ ]* \([a-z0-9-]*\).*/\1/p' "$work/lintian.txt" | sort -u)
  echo "lintian: no error, $(grep -c '^W: ' "$work/lintian.txt" || true) warning(s), all listed"
else
  missing+=(lintian)
fi

# ---- The desktop entry and the AppStream metadata ------------------------------------
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
[ -f "$desktop" ] || fail "no $app_id.desktop in usr/share/applications"
[ -f "$metainfo" ] || fail "no $app_id.metainfo.xml in usr/share/metainfo"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
grep -q "<id>$app_id</id>" "$metainfo" || fail "the metadata's id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $app_id.desktop"
grep -q '<binary>cueboard</binary>' "$metainfo" || fail "the metadata does not provide the cueboard binary"
release=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n1)
[ "$release" = "$version" ] || fail "the metadata's newest release is $release, not $version"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for size in 48x48 128x128 scalable; do
  ls "$root/usr/share/icons/hicolor/$size/apps/$icon".* >/dev/null 2>&1 || fail "no $size icon $icon"
done
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --pedantic --no-net "$metainfo" >"$work/appstream.txt" 2>&1 ||
    { cat "$work/appstream.txt" >&2; fail "appstreamcli validate --pedantic rejects the metadata"; }
  echo "appstream: $(tail -n1 "$work/appstream.txt")"
else
  missing+=(appstreamcli)
fi

# ---- --version, --help and the manual page --------------------------------------------
[ "$("$program" --version)" = "cueboard $version" ] || fail "--version says: $("$program" --version)"
"$program" --help >"$work/help.txt" || fail "--help failed"
head -n1 "$work/help.txt" | grep -q '^Usage: cueboard' || fail "--help does not start with its usage"
manpage=$root/usr/share/man/man1/cueboard.1.gz
[ -f "$manpage" ] || fail "no usr/share/man/man1/cueboard.1.gz"
gzip -dc "$manpage" >"$work/cueboard.1"
grep -q "^\.TH CUEBOARD 1 \"[0-9-]*\" \"Cueboard $version\"" "$work/cueboard.1" ||
  fail "the manual page is not of version $version: $(grep '^\.TH' "$work/cueboard.1")"
# What each says: the usage lines, every term (command or option) with its text, and
# the exit statuses, as plain text with collapsed spaces, one item a line.
help_items() {
  awk '
    /^Usage: /              { sub(/^Usage: +/, ""); print "usage " $0; usage = 1; next }
    usage && /^       +[^ ]/ { sub(/^ +/, ""); print "usage " $0; next }
    { usage = 0 }
    /^  [^ ]/ { if (term != "") print "term " term " = " text
                line = substr($0, 3); gap = match(line, /   */)
                if (gap) { term = substr(line, 1, gap - 1); text = substr(line, gap + RLENGTH) }
                else { term = line; text = "" }
                next }
    /^   / && term != "" { sub(/^ +/, ""); text = (text == "" ? $0 : text " " $0); next }
    { if (term != "") print "term " term " = " text; term = "" }
    /^Exit status:/ { exits = $0; getline rest; exits = exits " " rest
                      sub(/^Exit status: */, "", exits); sub(/\.$/, "", exits)
                      while ((at = match(exits, /, [0-9]+ /)) > 0) {
                        print "exit " substr(exits, 1, at - 1); exits = substr(exits, at + 2) }
                      print "exit " exits }
    END { if (term != "") print "term " term " = " text }' "$1"
}
# The same items read back from the page's roff source.
man_items() {
  sed -e 's/\\f[BIR]//g; s/\\-/-/g; s/\\e/\\/g; s/\\&//g' "$1" | awk '
    function flush() { if (kind == "term") print "term " tag " = " text
                       else if (kind == "exit") print "exit " tag " " text
                       kind = "" }
    /^\.SH / { flush(); section = substr($0, 5); gsub(/"/, "", section); next }
    section == "SYNOPSIS" && /^\.B / { program = substr($0, 4); getline args
                                       print "usage " program " " args; next }
    /^\.TP/ { flush(); getline tag; text = ""
              kind = (section == "EXIT STATUS" ? "exit" : (section == "COMMANDS" || section == "OPTIONS") ? "term" : "")
              next }
    /^\./ { flush(); next }
    kind != "" { text = (text == "" ? $0 : text " " $0) }
    END { flush() }'
}
help_items "$work/help.txt" | sed 's/  */ /g' | sort >"$work/help-items.txt"
man_items "$work/cueboard.1" | sed 's/  */ /g' | sort >"$work/man-items.txt"
# And man renders it without a word of warning.
MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$manpage" >/dev/null 2>"$work/man-warnings.txt"
if [ -s "$work/man-warnings.txt" ]; then cat "$work/man-warnings.txt" >&2; fail "man warns about the page"; fi
grep -q '^term play' "$work/help-items.txt" || fail "could not read the terms of --help"
diff -u "$work/help-items.txt" "$work/man-items.txt" >&2 ||
  fail "the manual page and --help differ (- --help, + cueboard(1))"
for part in SYNOPSIS DESCRIPTION COMMANDS OPTIONS '"EXIT STATUS"' FILES ENVIRONMENT EXAMPLES; do
  grep -q "^\.SH $part\$" "$work/cueboard.1" || fail "the manual page has no section $part"
done
echo "cueboard(1): $(wc -l <"$work/help-items.txt") items, the same as --help"

# ---- The unpacked program starts -----------------------------------------------------
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 20 display_number <"$work/display" || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }
mkdir -p "$work/home/config" "$work/home/data" "$work/home/runtime"
chmod 700 "$work/home/runtime"
export DISPLAY=":$display_number" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy LANG=C.UTF-8 \
  XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_RUNTIME_DIR=$work/home/runtime
unset LC_ALL
(cd "$work" && exec "$program") >"$work/board.log" 2>&1 &
board_pid=$!
# The board answers on its control socket once its window and library are up.
answered=""
for _ in $(seq 1 300); do
  kill -0 "$board_pid" 2>/dev/null || { cat "$work/board.log" >&2; fail "the unpacked cueboard ended early"; }
  if "$program" status >/dev/null 2>&1; then answered=1; break; fi
  sleep 0.1
done
[ -n "$answered" ] || { cat "$work/board.log" >&2; fail "the unpacked board never answered cueboard status"; }
grep -qxF "bundleDbPath = $root/usr/share/cueboard/data.sqlite" "$work/board.log" ||
  { cat "$work/board.log" >&2; fail "the board did not take its seed library from the unpacked usr/share/cueboard"; }
"$program" list 1 >"$work/list.txt" || fail "cueboard list 1 failed"
grep -q "^1"$'\t'"叮"$'\t' "$work/list.txt" || { cat "$work/list.txt" >&2; fail "the seed library's 叮 is not on button 1"; }
maps=$(cat "/proc/$board_pid/maps")
grep -q "$root/usr/lib/.*cueboard-board.so" <<<"$maps" || fail "the board module was not loaded from the unpacked root"
if grep -qF "$build" <<<"$maps"; then fail "the unpacked board loaded something from the build tree"; fi
xwininfo -root -tree | grep -q '("cueboard" "cueboard")' || fail "no window of the board on the X server"
kill -TERM "$board_pid"
status=0
wait "$board_pid" || status=$?
board_pid=""
[ "$status" -eq 0 ] || { cat "$work/board.log" >&2; fail "the board ended with $status on SIGTERM"; }
echo "the unpacked cueboard started under Xvfb on its installed resources and ended cleanly"

if [ "${#missing[@]}" -gt 0 ]; then
  echo "SKIPPED: ${missing[*]} missing, so those checks did not run (scripts/install-deps installs them)"
  exit 77
fi
