#!/bin/sh
# Stages cmake --install into a private DESTDIR and checks the desktop
# integration there: every file in place, the desktop files valid, the .hvz
# type known once the MIME database is updated, Sorel started through its bin
# link finds its resource library, and the udev rule carries the build's ids.
# Usage: install_test.sh <build dir> <program folder below the prefix> <vid> <pid> <udev rules dir>
#        <1 when the report program is built> <install prefix> <autostart folder>
set -eu
build=$1 programdir=$2 vid=$3 pid=$4 rulesdir=$5 report=$6
stage=$(mktemp -d)
child=
cleanup() {
  if [ -n "$child" ]; then kill "$child" 2>/dev/null || true; fi
  rm -rf "$stage"
}
trap cleanup EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

prefix=$7 autostart=$8
DESTDIR="$stage" cmake --install "$build" > "$stage.log" 2>&1 || { cat "$stage.log"; rm -f "$stage.log"; fail "install failed"; }
rm -f "$stage.log"
root="$stage$prefix"
dir="$root/$programdir"

for f in Sorel SorelTsr Ladro Mestra; do test -x "$dir/$f" || fail "missing $dir/$f"; done
test -f "$dir/Sorel.rcc" || fail "no Sorel.rcc"
test -f "$dir/help/Sorel/index.html" || fail "no help"
for f in Sorel SorelTsr Ladro Mestra; do
  if ldd "$dir/$f" | grep -q "not found"; then ldd "$dir/$f"; fail "$f misses a library"; fi
  ldd "$dir/$f" | grep libqx_process | grep -q "$dir/" || fail "$f does not load the suite's libraries from its folder"
done
for f in Sorel SorelTsr; do
  test -L "$root/bin/$f" || fail "no bin link for $f"
  test "$(readlink -f "$root/bin/$f")" = "$(readlink -f "$dir/$f")" || fail "bin/$f points elsewhere"
done
if [ "$report" = 1 ]; then
  test -L "$root/bin/QxReport" || fail "no bin link for QxReport"
  test -f "$root/share/applications/qx-qxreport.desktop" || fail "no QxReport desktop file"
  for f in QxReport.appres open_source_license.txt; do test -s "$dir/$f" || fail "no $f beside QxReport"; done
fi

apps="$root/share/applications"
# Where desktops read autostart entries, whatever the prefix.
case "$autostart" in
  /etc/xdg/autostart) ;;
  *) fail "autostart folder is $autostart, not the system's /etc/xdg/autostart" ;;
esac
auto="$stage$autostart/qx-soreltsr.desktop"
test -f "$apps/qx-sorel.desktop" || fail "no Sorel desktop file"
test -f "$auto" || fail "no autostart entry at $auto"
grep -q "^Exec=$prefix/bin/SorelTsr$" "$auto" || fail "autostart does not start SorelTsr"
desktop-file-validate "$apps"/*.desktop "$auto" || fail "desktop files do not validate"
for i in qx-sorel qx-soreltsr; do test -f "$root/share/icons/hicolor/48x48/apps/$i.png" || fail "no icon $i"; done
for m in qx-hvz qx-qxreport-startup; do test -f "$root/share/mime/packages/$m.xml" || fail "no MIME type $m"; done

# The staged MIME database answers for .hvz files.
update-mime-database "$root/share/mime" || fail "update-mime-database"
printf '<?xml version="1.0"?>\n<file/>\n' > "$stage/reading.hvz"
type=$(env -u XDG_CURRENT_DESKTOP XDG_DATA_HOME="$stage/nohome" XDG_DATA_DIRS="$root/share:/usr/share" \
  xdg-mime query filetype "$stage/reading.hvz")
test "$type" = "application/x-hvz" || fail "xdg-mime says '$type' for a .hvz file"

# The udev rule, with this build's ids, in udev's folder.
rule="$stage$rulesdir/60-qx-loggers.rules"
test -f "$rule" || fail "no udev rule at $rule"
grep -q "ATTRS{idVendor}==\"$vid\", ATTRS{idProduct}==\"$pid\", TAG+=\"uaccess\"" "$rule" || fail "udev rule lacks the ids"

# Sorel through its bin link: it finds its resource library beside the real
# program and brings up its main window (its presence socket appears).
run="$stage/run"
mkdir -m 700 "$run"
XDG_RUNTIME_DIR="$run" XDG_CONFIG_HOME="$stage/config" HOME="$stage" QT_QPA_PLATFORM=offscreen \
  QXVELK_SIM_DEVICES= QXKOBAL_SIM_PORTS= "$root/bin/Sorel" > "$stage/sorel.out" 2>&1 &
child=$!
i=0
while ! ls "$run/windows/" 2>/dev/null | grep -q '^Sorel_Module\.'; do
  i=$((i + 1))
  if [ $i -gt 200 ] || ! kill -0 "$child" 2>/dev/null; then cat "$stage/sorel.out"; fail "Sorel from the bin link did not start"; fi
  sleep 0.05
done
kill -TERM "$child"
wait "$child" || true
child=
echo "install_test: ok"
