#!/usr/bin/env bash
# Installs the build into a temporary prefix, with a system-wide registry of the test's own, and
# runs the main job from there: the stand-in instrument, the command line, the workbook host and
# the Python module, all from the installed files. Then builds the Debian package and runs its
# maintainer scripts against an unpacked copy.
#   install_test.sh BUILD_DIR [PYTHON]   (PYTHON: the interpreter the module is built for)
set -euo pipefail
build=$1
python=${2:-}
tmp=$(mktemp -d /tmp/kn_install_XXXXXX)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# True when the desktop below DATA (a share folder) offers knsheet for .xlsx and .csv in its "Open
# With" lists without making it the default program of either, as the desktop tools see it with
# DATA as their only data folder and no configuration of the user's.
xlsx=application/vnd.openxmlformats-officedocument.spreadsheetml.sheet
offers_knsheet() {
  local data=$1 type
  local desktop=(env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID
    "HOME=$tmp/desktop-home" "XDG_CONFIG_HOME=$tmp/desktop-home/.config"
    "XDG_CONFIG_DIRS=$tmp/desktop-home/etc" "XDG_DATA_HOME=$tmp/desktop-home/.local/share"
    "XDG_DATA_DIRS=$data" "PATH=$data/../bin:$PATH")
  mkdir -p "$tmp/desktop-home"
  if grep -q '^MimeType=' "$data/applications/knsheet.desktop"; then
    echo "the desktop entry declares types: the only program for a type becomes its default" >&2
    return 1
  fi
  for type in "$xlsx" text/csv; do
    if ! sed -n '/^\[Added Associations\]/,/^\[/p' "$data/applications/mimeapps.list" 2>/dev/null |
      grep -q "^$type=.*knsheet\.desktop;"; then
      echo "knsheet is not an added association of $type" >&2
      return 1
    fi
    if command -v gio >/dev/null &&
      ! "${desktop[@]}" gio mime "$type" | sed -n '/^Registered/,$p' | grep -q 'knsheet\.desktop'; then
      echo "gio does not list knsheet for $type: $("${desktop[@]}" gio mime "$type")" >&2
      return 1
    fi
    if command -v xdg-mime >/dev/null; then
      local default
      default=$("${desktop[@]}" xdg-mime query default "$type")
      if [ "$default" = knsheet.desktop ]; then
        echo "xdg-mime answers knsheet.desktop as the default program of $type" >&2
        return 1
      fi
    fi
  done
  if command -v update-desktop-database >/dev/null && [ -f "$data/applications/mimeinfo.cache" ] &&
    grep -q 'knsheet\.desktop' "$data/applications/mimeinfo.cache"; then
    echo "the desktop entries' cache names knsheet for a type" >&2
    return 1
  fi
}

prefix=$tmp/usr
mkdir -p "$tmp/home"
export HOME=$tmp/home
export KN_REGISTRY=$tmp/home/user-registry.db
export KN_SYSTEM_REGISTRY=$tmp/var/lib/knlumen/registry.db
export QT_QPA_PLATFORM=offscreen
unset KN_SERVICES XDG_DATA_HOME

echo "== cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" || {
  cat "$tmp/install.log"
  fail "cmake --install failed"
}
for f in bin/knlumen bin/knregsvr bin/knsheet bin/kninstsim lib/knlumen/libKNLumenDataCtl.so \
  lib/knlumen/libknplatform.so share/knlumen/Help/index.html \
  share/knlumen/Excel/rapidblk/rapid_block_demo.rbk share/applications/knsheet.desktop \
  share/icons/hicolor/scalable/apps/knsheet.svg; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -f "$KN_SYSTEM_REGISTRY" ] || fail "installing did not register into the system-wide registry"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/knsheet.desktop" || fail "bad desktop entry"
fi
offers_knsheet "$prefix/share" || fail "the install does not offer knsheet in Open With"

echo "== a manual page for each program"
for p in knlumen knsheet kninstsim knregsvr knrbwrite; do
  page=$prefix/share/man/man1/$p.1.gz
  [ -f "$page" ] || fail "no manual page for $p"
  if command -v lexgrog >/dev/null; then
    lexgrog "$page" | grep -qF "\"$p - " || fail "the manual page of $p has no NAME line: $(lexgrog "$page")"
  fi
  if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "the manual page of $p: $warnings"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "^SYNOPSIS" ||
      fail "the manual page of $p does not render"
  fi
done

echo "== nothing installed points into the build tree"
while IFS= read -r elf; do
  if readelf -d "$elf" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then
    fail "$elf has a run path into the build tree"
  fi
done < <(find "$prefix" -type f \( -name '*.so' -o -path '*/bin/*' \))
platform=$(ldd "$prefix/bin/knlumen" | sed -n 's/.*libknplatform.so => \([^ ]*\).*/\1/p')
[ "$(realpath "$platform")" = "$prefix/lib/knlumen/libknplatform.so" ] ||
  fail "the installed knlumen loads the platform library from '$platform'"
"$prefix/bin/knregsvr" --list >"$tmp/classes"
grep -q 'KNLumenDataCtl.KNLumenData' "$tmp/classes" || fail "the toolbar is not registered"
if grep -v -F " $prefix/lib/knlumen/" "$tmp/classes"; then
  fail "a class is registered at a library outside the installation"
fi
# The toolbar's installation path (help pages, samples) is the installed tree.
python3 - "$KN_SYSTEM_REGISTRY" "$prefix/share/knlumen" <<'PY'
import sqlite3, sys
db = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)
key = 3  # HKEY_LOCAL_MACHINE
for name in r"SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\KN Tabrix Lumen".split("\\"):
    row = db.execute("SELECT id FROM kn_keys WHERE parent=? AND name=?", (key, name)).fetchone()
    assert row, "missing key " + name
    key = row[0]
(data,) = db.execute("SELECT data FROM kn_values WHERE key=? AND name='Path'", (key,)).fetchone()
path = data.decode().rstrip("\0")
assert path == sys.argv[2], path
PY

echo "== the main job from the installed programs"
"$prefix/bin/kninstsim" --analyzer-port 0 --runcontrol-port 0 >"$tmp/services" 2>"$tmp/sim.log" &
sim=$!
for _ in $(seq 100); do [ -s "$tmp/services" ] && break; sleep 0.1; done
[ -s "$tmp/services" ] || fail "the installed kninstsim did not start"
export KN_SERVICES=$tmp/services
"$prefix/bin/knlumen" modules localhost | grep -q 'Analyzer<A>' || fail "modules"
"$prefix/bin/knlumen" eval 'Connect("localhost")' 'Modules.Count' 'Close()' >"$tmp/eval"
grep -qx "VT_I4 4" "$tmp/eval" || fail "the object model through the installed libraries: $(cat "$tmp/eval")"
"$prefix/bin/knlumen" data localhost A --states 0..15 --xlsx "$tmp/analyzer.xlsx" --cell B2
"$prefix/bin/knlumen" file data "$prefix/share/knlumen/Excel/rapidblk/rapid_block_demo.rbk" \
  --dataset Timing --xlsx "$tmp/timing.xlsx"
"$prefix/bin/knsheet" "$tmp/analyzer.xlsx" --screenshot "$tmp/knsheet.png"
[ -s "$tmp/knsheet.png" ] || fail "knsheet wrote no screenshot"
if [ -n "$python" ]; then
  site=$(echo "$prefix"/lib/python3.*/dist-packages)
  [ -d "$site" ] || fail "the Python module is not installed"
  PYTHONPATH=$site "$python" -c '
import knlumen, sys
assert knlumen.__file__.startswith(sys.argv[1]), knlumen.__file__
i = knlumen.Dispatch("KNLumen.Instrument")
i.Connect("localhost")
assert i.Modules.Count == 4
i.Close()
' "$prefix" || fail "the installed Python module"
fi

echo "== knregsvr --system --unregister empties the system-wide registry"
"$prefix/bin/knregsvr" --system --unregister "$prefix"/lib/knlumen/lib{KNGatewaySvr,KNInstrumentSvr,KNLumenDataCtl,KNTransferTypeProject,knspreadsheet}.so
[ -z "$("$prefix/bin/knregsvr" --list)" ] || fail "classes left after unregistering"

echo "== the Debian package"
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || {
    cat "$tmp/cpack.log"
    fail "cpack failed"
  }
  deb=$(ls "$tmp"/pkg/knlumen_*.deb)
  dpkg-deb -c "$deb" >"$tmp/contents"
  for f in ./usr/bin/knsheet ./usr/lib/knlumen/libKNLumenDataCtl.so \
    ./usr/share/applications/knsheet.desktop ./usr/share/knlumen/Help/index.html \
    ./usr/share/knlumen/open-with ./usr/share/man/man1/{knlumen,knsheet,kninstsim,knregsvr,knrbwrite}.1.gz; do
    grep -qF " $f" "$tmp/contents" || fail "the package lacks $f"
  done
  if grep -qF ' ./usr/share/applications/mimeapps.list' "$tmp/contents"; then
    fail "the package ships a mimeapps.list, which belongs to the system"
  fi
  [ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the package names no dependencies"
  dpkg-deb -e "$deb" "$tmp/control"
  # The maintainer scripts, pointed at an unpacked copy of the package instead of /usr.
  dpkg-deb -x "$deb" "$tmp/root"
  # Stripped: no debug information in any program or library.
  while IFS= read -r elf; do
    if readelf -S "$elf" | grep -qE '\.debug_(info|line)'; then
      fail "the package ships debug information in ${elf#"$tmp/root"}"
    fi
  done < <(find "$tmp/root" -type f \( -name '*.so' -o -path '*/bin/*' \))
  export KN_SYSTEM_REGISTRY=$tmp/root/var/lib/knlumen/registry.db
  for s in postinst prerm; do
    [ -x "$tmp/control/$s" ] || fail "the package has no $s"
    sed "s|/usr/|$tmp/root/usr/|g" "$tmp/control/$s" >"$tmp/$s"
  done
  sh "$tmp/postinst" configure
  "$tmp/root/usr/bin/knregsvr" --list | grep -qF "KNLumenDataCtl.KNLumenData.1 $tmp/root/usr/lib/knlumen/libKNLumenDataCtl.so" ||
    fail "the package's postinst did not register the toolbar"
  command -v update-desktop-database >/dev/null && update-desktop-database -q "$tmp/root/usr/share/applications"
  offers_knsheet "$tmp/root/usr/share" || fail "the installed package does not offer knsheet in Open With"
  sh "$tmp/prerm" remove
  [ -z "$("$tmp/root/usr/bin/knregsvr" --list)" ] || fail "the package's prerm left classes"
  [ ! -e "$tmp/root/usr/share/applications/mimeapps.list" ] ||
    fail "the package's prerm left knsheet in the Open With lists: $(cat "$tmp/root/usr/share/applications/mimeapps.list")"
fi
echo "install test passed"
