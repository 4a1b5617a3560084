#!/usr/bin/env bash
# scripts/demo against the build in $1: stopped by SIGTERM, SIGINT or SIGHUP it
# ends within 4 s and leaves neither Sorel nor velk-sim behind; it shows the
# Bluetooth LE logger's registration code; with a Sorel
# already running it says so and starts nothing. Runs offscreen, in a runtime
# folder and home of its own.
set -uo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qx-demo-test-XXXXXX")
mkdir -m 0700 "$work/run" "$work/home"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home QT_QPA_PLATFORM=offscreen QX_BUILD=$build
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Waits up to $2 tenths of a second for the command $1 to succeed.
within() {
  local i
  for ((i = 0; i < $2; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  return 1
}
alive() { kill -0 "$1" 2>/dev/null && [ "$(ps -o stat= -p "$1" 2>/dev/null | cut -c1)" != Z ]; }
child() { pgrep -P "$1" -x "$2" | head -n1; }

cleanup() {
  for pid in ${leftovers:-}; do kill -KILL "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

stop_all() {
  for pid in "$@"; do kill -KILL "$pid" 2>/dev/null; done
  for pid in "$@"; do wait "$pid" 2>/dev/null; done
}

for sig in TERM INT HUP; do
  # A background job of a script starts with SIGINT ignored, which a script
  # cannot trap; the demo is started as from a terminal, with the defaults.
  env --default-signal=INT,HUP,TERM "$src/scripts/demo" >"$work/demo.out" 2>&1 &
  demo=$!
  if ! within '[ -n "$(child $demo Sorel)" ] && [ -n "$(child $demo velk-sim)" ]' 100; then
    fail "$sig: the demo did not start Sorel and velk-sim: $(cat "$work/demo.out")"
    stop_all $(pgrep -P "$demo") "$demo"
    continue
  fi
  sorel=$(child "$demo" Sorel)
  sim=$(child "$demo" velk-sim)
  leftovers="$sorel $sim"
  # Registering the Bluetooth LE logger asks for its code: the demo shows it.
  grep -Eq '^# 003C0002: registration code [0-9]{8}$' "$work/demo.out" ||
    fail "$sig: no registration code for the Bluetooth LE logger: $(cat "$work/demo.out")"
  # The simulator's links and sockets, to see them go.
  folder=$(sed -n 's/^QXVELK_SIM_DEVICES=\(.*\)\/[^/]*$/\1/p' "$work/demo.out")
  kill "-$sig" "$demo"
  if within '! alive $demo' 40; then
    wait "$demo" 2>/dev/null
  else
    fail "$sig: the demo still runs 4 s after the signal"
    stop_all "$demo"
  fi
  for pid in $sorel $sim; do
    if alive "$pid"; then
      fail "$sig: pid $pid ($(ps -o comm= -p "$pid")) left behind"
      kill -KILL "$pid" 2>/dev/null
    fi
  done
  [ -n "$folder" ] && [ -e "$folder" ] && fail "$sig: the simulator's folder $folder is left behind"
done

# Another Sorel with this runtime folder: the demo says so and starts nothing.
"$build/sorel/shell/Sorel" >"$work/first.out" 2>&1 &
first=$!
leftovers=$first
within '[ -n "$(ls "$XDG_RUNTIME_DIR" 2>/dev/null)" ]' 50
"$src/scripts/demo" >"$work/demo.out" 2>&1 &
demo=$!
status=0
if within '! alive $demo' 50; then
  wait "$demo"
  status=$?
else
  fail "second: the demo did not end"
  stop_all $(pgrep -P "$demo") "$demo"
fi
[ "$status" -ne 0 ] || fail "second: the demo exited 0"
grep -q "Sorel already runs (pid $first)" "$work/demo.out" || fail "second: no clear message: $(cat "$work/demo.out")"
[ -z "$(pgrep -P "$demo")" ] || fail "second: the demo started something"
kill -TERM "$first"
within '! alive $first' 40 || fail "the first Sorel did not end"
stop_all "$first"

[ "$failures" -eq 0 ] && echo "demo: all cases pass"
exit $((failures > 0))
