# Sourced by scripts/test and scripts/run-e2e: makes sure a display and an audio server exist.
# Starts Xvfb and a PulseAudio daemon with a null sink when none is reachable, and stops them
# again when the calling shell exits.

_quillfen_cleanup() {
  [ -n "${QUILLFEN_PULSE_PID:-}" ] && kill "$QUILLFEN_PULSE_PID" 2>/dev/null || true
  [ -n "${QUILLFEN_XVFB_PID:-}" ] && kill "$QUILLFEN_XVFB_PID" 2>/dev/null || true
  [ -n "${QUILLFEN_ENV_DIR:-}" ] && rm -rf "$QUILLFEN_ENV_DIR" 2>/dev/null || true
}
trap _quillfen_cleanup EXIT

QUILLFEN_ENV_DIR=$(mktemp -d /tmp/quillfen-env-XXXXXX)

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  for n in $(seq 90 140); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then break; fi
  done
  Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >"$QUILLFEN_ENV_DIR/xvfb.log" 2>&1 &
  QUILLFEN_XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  if ! xdpyinfo >/dev/null 2>&1; then
    echo "test-env: Xvfb did not start:" >&2; cat "$QUILLFEN_ENV_DIR/xvfb.log" >&2; exit 1
  fi
  echo "test-env: started Xvfb on $DISPLAY"
fi

if ! pactl info >/dev/null 2>&1; then
  export XDG_RUNTIME_DIR="$QUILLFEN_ENV_DIR/runtime"
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  HOME="$QUILLFEN_ENV_DIR" pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load=module-native-protocol-unix --load="module-null-sink sink_name=ci_null" \
    >"$QUILLFEN_ENV_DIR/pulse.log" 2>&1 &
  QUILLFEN_PULSE_PID=$!
  for _ in $(seq 1 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  if ! pactl info >/dev/null 2>&1; then
    echo "test-env: PulseAudio did not start:" >&2; cat "$QUILLFEN_ENV_DIR/pulse.log" >&2; exit 1
  fi
  pactl set-default-sink ci_null >/dev/null 2>&1 || true
  echo "test-env: started PulseAudio with a null sink in $XDG_RUNTIME_DIR"
fi
