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
grep -q '^MimeType=.*application/vnd.openxmlformats-officedocument.spreadsheetml.sheet;' \
  "$prefix/share/applications/knsheet.desktop" || fail "knsheet is not offered for .xlsx"
if command -v update-desktop-database >/dev/null; then
  grep -q '^application/vnd.openxmlformats-officedocument.spreadsheetml.sheet=.*knsheet.desktop' \
    "$prefix/share/applications/mimeinfo.cache" || fail "the Open With cache does not offer knsheet"
fi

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
    ./usr/share/applications/knsheet.desktop ./usr/share/knlumen/Help/index.html; do
    grep -qF " $f" "$tmp/contents" || fail "the package lacks $f"
  done
  [ -n "$(dpkg-deb -f "$deb" Depends)" ] || fail "the package names no dependencies"
  dpkg-deb -e "$deb" "$tmp/control"
  # The maintainer scripts, pointed at an unpacked copy of the package instead of /usr.
  dpkg-deb -x "$deb" "$tmp/root"
  export KN_SYSTEM_REGISTRY=$tmp/root/var/lib/knlumen/registry.db
  for s in postinst prerm; do
    [ -x "$tmp/control/$s" ] || fail "the package has no $s"
    sed "s|/usr/|$tmp/root/usr/|g" "$tmp/control/$s" >"$tmp/$s"
  done
  sh "$tmp/postinst" configure
  "$tmp/root/usr/bin/knregsvr" --list | grep -qF "KNLumenDataCtl.KNLumenData.1 $tmp/root/usr/lib/knlumen/libKNLumenDataCtl.so" ||
    fail "the package's postinst did not register the toolbar"
  sh "$tmp/prerm" remove
  [ -z "$("$tmp/root/usr/bin/knregsvr" --list)" ] || fail "the package's prerm left classes"
fi
echo "install test passed"
