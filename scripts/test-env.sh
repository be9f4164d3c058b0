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

# Waits until cond (a command) succeeds, as long as the process pid lives, at most 120 s.
_quillfen_wait() {
  local pid=$1; shift
  for _ in $(seq 1 1200); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
  # Xvfb picks a free display number itself and writes it once it accepts connections, so two
  # suites starting at once never race for the same number.
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$QUILLFEN_ENV_DIR/display" \
    >"$QUILLFEN_ENV_DIR/xvfb.log" 2>&1 &
  QUILLFEN_XVFB_PID=$!
  if ! _quillfen_wait "$QUILLFEN_XVFB_PID" grep -q '[0-9]' "$QUILLFEN_ENV_DIR/display"; then
    echo "test-env: Xvfb did not start:" >&2; cat "$QUILLFEN_ENV_DIR/xvfb.log" >&2; exit 1
  fi
  export DISPLAY=":$(tr -dc '0-9' <"$QUILLFEN_ENV_DIR/display")"
  if ! xdpyinfo >/dev/null 2>&1; then
    echo "test-env: Xvfb on $DISPLAY takes no connections:" >&2; cat "$QUILLFEN_ENV_DIR/xvfb.log" >&2; exit 1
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
  if ! _quillfen_wait "$QUILLFEN_PULSE_PID" pactl info >/dev/null 2>&1; then
    echo "test-env: PulseAudio did not start:" >&2; cat "$QUILLFEN_ENV_DIR/pulse.log" >&2; exit 1
  fi
  pactl set-default-sink ci_null >/dev/null 2>&1 || true
  echo "test-env: started PulseAudio with a null sink in $XDG_RUNTIME_DIR"
fi
