#!/usr/bin/env bash
# The standalone app, end to end: it opens its window with the editor on a
# virtual X display, runs on a JACK server of its own (the dummy driver, so no
# sound card is needed), passes a sung phrase played into it through to its
# outputs, and quits cleanly when asked to.
#
# usage: standalone-smoke.sh STANDALONE_APP MELVAR_RENDER
#
# Everything it starts (X server, JACK server, the app, the JACK player and
# recorder) is stopped again on every way out, and every wait is bounded, so a
# stuck step fails the test instead of hanging the run. Exit 77 (skipped) only
# when one of the tools it needs is not installed.

set -u

app=${1:-}
render=${2:-}

skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*"; exit 1; }

for tool in Xvfb jackd jack_lsp jack-play jack-record xwininfo python3; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup installs it)"
done
[ -x "$app" ] || fail "no standalone app at '$app'"
[ -x "$render" ] || fail "no melvar-render at '$render'"
app=$(realpath "$app")
render=$(realpath "$render")

work=$(mktemp -d "${TMPDIR:-/tmp}/melvar-smoke.XXXXXX") || fail "cannot make a scratch folder"
server="melvar-smoke-$$-$RANDOM"

xvfb_pid='' jackd_pid='' app_pid='' record_pid=''

# Whether a process we started still runs (one that ended but was not yet
# waited for counts as ended).
alive() { grep -q '^State:[[:space:]]*[^Z[:space:]]' "/proc/$1/status" 2>/dev/null; }

# Waits up to $1 seconds for the command to succeed.
wait_for() {
    local seconds=$1
    shift
    for _ in $(seq $((seconds * 10))); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

ended() { ! alive "$1"; }

# Stops one process we started: politely, then firmly after 5 s.
stop() {
    local pid=$1
    [ -n "$pid" ] || return 0
    if alive "$pid"; then
        kill -TERM "$pid" 2>/dev/null
        wait_for 5 ended "$pid" || kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
    return 0
}

cleanup() {
    stop "$record_pid"
    stop "$app_pid"
    stop "$jackd_pid"
    stop "$xvfb_pid"
    # A JACK server that had to be killed leaves its sockets and semaphores;
    # only this run's, found by its unique name, are removed.
    rm -f /dev/shm/jack_"$server"_* /dev/shm/jack_sem.*_"$server"_* 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

#------------------------------------------------------------------------------
# A virtual display on the first free number; Xvfb writes the number it took.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
wait_for 10 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
display=":$(head -n1 "$work/display")"

# A JACK server of our own, under a name no other run uses.
export JACK_DEFAULT_SERVER=$server
jackd -n "$server" --no-realtime -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
jackd_pid=$!
wait_for 10 jack_lsp || fail "jackd did not start: $(cat "$work/jackd.log")"

# The app keeps its settings under ~/.config; a home of our own points it at
# JACK with the input live (the app mutes its input until told otherwise).
mkdir -p "$work/home/.config"
cat >"$work/home/.config/Melvar.settings" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName="system"
                 audioDeviceRate="48000" audioDeviceBufferSize="512"/>
  </VALUE>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
EOF

# The sung phrase to play: the renderer's demo input.
(cd "$work" && "$render" >"$work/render.log" 2>&1) || fail "melvar-render failed: $(cat "$work/render.log")"
[ -s "$work/demo-in.wav" ] || fail "melvar-render wrote no demo-in.wav"

#------------------------------------------------------------------------------
DISPLAY=$display HOME=$work/home "$app" >"$work/app.log" 2>&1 &
app_pid=$!

# The app's top-level window, as "WIDTHxHEIGHT" (empty while there is none).
window_size() {
    xwininfo -display "$display" -root -tree 2>/dev/null \
        | awk '/"Melvar": \(/ { if (match($0, /[0-9]+x[0-9]+\+/)) { print substr($0, RSTART, RLENGTH - 1); exit } }'
}
# It appears small and takes the editor's size a moment later: wait for a
# window that holds the 1040 x 846 editor (plus the wrapper's title bar).
holds_editor() {
    local size width height
    alive "$app_pid" || return 1
    size=$(window_size)
    [ -n "$size" ] || return 1
    width=${size%x*}
    height=${size#*x}
    [ "$width" -ge 1040 ] && [ "$height" -ge 846 ] && [ "$height" -le 946 ]
}
if ! wait_for 30 holds_editor; then
    alive "$app_pid" || fail "the app exited before showing its window: $(cat "$work/app.log")"
    fail "no window holding the 1040 x 846 editor appeared (window: '$(window_size)')"
fi
echo "window: $(window_size)"

has_ports() { jack_lsp | grep -q '^Melvar:in_1$' && jack_lsp | grep -q '^Melvar:out_1$'; }
wait_for 20 has_ports || fail "the app did not open its JACK ports: $(jack_lsp 2>&1)"

#------------------------------------------------------------------------------
# Record the app's outputs while the phrase is played into its inputs.
jack-record -p "Melvar:out_%d" -n 2 -t 7 -f 0x10002 "$work/out.wav" >"$work/record.log" 2>&1 &
record_pid=$!
recording() { jack_lsp -c Melvar:out_1 | grep -q jack-record; }
wait_for 10 recording || fail "the recorder did not connect: $(cat "$work/record.log")"

JACK_PLAY_CONNECT_TO="Melvar:in_%d" timeout 30 jack-play "$work/demo-in.wav" >"$work/play.log" 2>&1 \
    || fail "jack-play failed: $(cat "$work/play.log")"

# The recorder stops by itself after its 7 s.
wait_for 15 ended "$record_pid" || fail "the recorder did not stop"
wait "$record_pid" 2>/dev/null
record_pid=''
[ -s "$work/out.wav" ] || fail "nothing was recorded: $(cat "$work/record.log")"

# The phrase came out: the recording holds about as much sound as was played
# in (the recording also holds the silence around it, which adds nothing).
python3 - "$work/demo-in.wav" "$work/out.wav" <<'EOF' || fail "the audio did not come through"
import math, sys, wave

def energy(path):
    with wave.open(path) as w:
        channels, width, frames = w.getnchannels(), w.getsampwidth(), w.getnframes()
        data = w.readframes(frames)
    full = float(1 << (8 * width - 1))
    step = width * channels
    total = 0.0
    for i in range(0, len(data) - step + 1, step):  # the first channel
        v = int.from_bytes(data[i:i + width], "little", signed=True) / full
        total += v * v
    return total

played, recorded = energy(sys.argv[1]), energy(sys.argv[2])
if played <= 0.0 or recorded <= 0.0:
    print(f"played energy {played:.3g}, recorded energy {recorded:.3g}")
    sys.exit(1)
ratio = 10.0 * math.log10(recorded / played)
print(f"recorded {ratio:+.1f} dB against what was played")
sys.exit(0 if abs(ratio) <= 6.0 else 1)
EOF

#------------------------------------------------------------------------------
# Quit as on Ctrl-C: the app shuts down in order and saves its settings.
kill -INT "$app_pid"
wait_for 15 ended "$app_pid" || fail "the app did not quit within 15 s"
wait "$app_pid"
status=$?
app_pid=''
[ "$status" -eq 0 ] || fail "the app exited with status $status: $(cat "$work/app.log")"
grep -q 'name="windowX"' "$work/home/.config/Melvar.settings" \
    || fail "the app did not save its settings on the way out"

echo "PASS: window, audio through JACK and a clean quit"
exit 0
