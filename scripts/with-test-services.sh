#!/usr/bin/env bash
# Runs a command with the desktop services that Velunt's tests talk to, all private to this run:
#   - a PulseAudio server with a null sink "velunt_test" (the speakers, default sink) and a
#     virtual microphone "velunt_mic_src" (default source) fed through the sink "velunt_mic";
#   - an Xvfb display;
#   - a private D-Bus session bus with an unlocked gnome-keyring (Secret Service).
# Everything it started is stopped when the command ends. The command's exit code is returned.
set -uo pipefail
[[ $# -gt 0 ]] || { echo "usage: $0 command [args...]" >&2; exit 2; }

T=$(mktemp -d /tmp/velunt-services.XXXXXX)
pids=()
watcher=
cleanup() {
  [[ -n $watcher ]] && kill -KILL "$watcher" 2>/dev/null
  for pid in "${pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do
      if [[ ! -e /proc/$pid ]] || grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null; then break; fi
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  done
  rm -rf "$T"
}
trap cleanup EXIT

mkdir -p "$T/run" "$T/pulse/run" "$T/pulse/state" "$T/home" "$T/xdg-run"
chmod 700 "$T/run" "$T/pulse/run" "$T/pulse/state" "$T/xdg-run"
export XDG_RUNTIME_DIR=$T/xdg-run

# PulseAudio
export PULSE_RUNTIME_PATH=$T/pulse/run PULSE_STATE_PATH=$T/pulse/state
export PULSE_COOKIE=$T/pulse/state/cookie PULSE_SERVER=unix:$T/pulse/run/native
if command -v pulseaudio >/dev/null; then
  # Kept in this run's session: a session of its own would also be a scheduling group of its own
  # (kernel autogroups), which a busy machine can leave waiting for seconds while the tests wait.
  # Shared memory is off: PulseAudio 16's shared-memory import can abort the whole server
  # (memblock.c, stat_remove) when a player's stream ends while that output's monitor is
  # recorded, which is what the capture tests do all the time on a busy machine.
  pulseaudio --daemonize=no --disable-shm=yes --system=false --exit-idle-time=-1 --disallow-exit -n \
    --log-target=file:"$T/pulse/log" \
    -L "module-native-protocol-unix socket=$T/pulse/run/native auth-anonymous=1 auth-cookie-enabled=0" \
    -L "module-null-sink sink_name=velunt_test rate=48000 channels=1" \
    -L "module-null-sink sink_name=velunt_mic rate=48000 channels=1" \
    -L "module-remap-source source_name=velunt_mic_src master=velunt_mic.monitor" \
    -L "module-always-sink" </dev/null >/dev/null 2>&1 &
  pids+=($!)
  pulse_pid=$!
  for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
  if pactl info >/dev/null 2>&1; then
    pactl set-default-sink velunt_test
    pactl set-default-source velunt_mic_src
    # Keep both null sinks' monitors busy so a new recorder gets its first data promptly.
    parec --latency-msec=10 -d velunt_test.monitor >/dev/null 2>&1 &
    pids+=($!)
    parec --latency-msec=10 -d velunt_mic.monitor >/dev/null 2>&1 &
    pids+=($!)
    export VELUNT_TEST_PULSE=1 VELUNT_TEST_PULSE_PID=$pulse_pid VELUNT_TEST_PULSE_LOG=$T/pulse/log
    # Should the server die during the run, say so at once, with its last words; the tests that
    # need it then fail at once too (tests/support/test_env.cpp).
    (
      while kill -0 "$pulse_pid" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$pulse_pid/status" 2>/dev/null; do sleep 1; done
      {
        echo "with-test-services: the test PulseAudio server (pid $pulse_pid) has died; the last lines of its log:"
        tail -n 30 "$T/pulse/log" 2>/dev/null | sed 's/^/  | /'
      } >&2
    ) &
    watcher=$!
    disown "$watcher"  # ended quietly at the end of the run
  else
    echo "with-test-services: PulseAudio did not start; audio tests will skip" >&2
  fi
fi

# Xvfb
if command -v Xvfb >/dev/null; then
  exec 3>"$T/display"
  Xvfb -displayfd 3 -noreset -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  exec 3>&-
  for _ in $(seq 100); do [[ -s $T/display ]] && break; sleep 0.05; done
  if [[ -s $T/display ]]; then
    export VELUNT_TEST_DISPLAY=":$(head -n1 "$T/display")"
  else
    echo "with-test-services: Xvfb did not start; X11 tests will skip" >&2
  fi
fi

# Private D-Bus session with an unlocked keyring, then the command itself.
export VELUNT_SERVICES_DIR=$T
export HOME=$T/home
status=0
if command -v dbus-run-session >/dev/null; then
  dbus-run-session -- bash -c '
    if command -v gnome-keyring-daemon >/dev/null; then
      eval "$(printf velunt | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" && export VELUNT_TEST_KEYRING=1
      for _ in $(seq 50); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true && break
        sleep 0.1
      done
    fi
    "$@"' velunt-tests "$@" || status=$?
else
  DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$@" || status=$?
fi
exit $status
