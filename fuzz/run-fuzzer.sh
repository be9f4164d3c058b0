#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time from a fresh seed corpus that the target writes
# itself (QUILLFEN_FUZZ_WRITE_SEEDS), as one ctest test.
#   run-fuzzer.sh FUZZER SECONDS ARTIFACT_DIR [DICTIONARY]
# Fails on any crash, hang (-timeout), leak, out-of-memory or sanitizer report; the input that
# failed is kept as ARTIFACT_DIR/<target>-crash-… (or leak-, timeout-, oom-) for a regression case.
# The run is seeded (QUILLFEN_FUZZ_SEED, default 1) so that a test run is repeatable; a longer hunt
# sets QUILLFEN_FUZZ_SEED=0 for a random seed per run.
set -euo pipefail
fuzzer=$1
seconds=$2
artifacts=$3
dict=${4:-}
name=$(basename "$fuzzer")

work=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/tmp" "$artifacts"

QUILLFEN_FUZZ_WRITE_SEEDS="$work/corpus" TMPDIR="$work/tmp" "$fuzzer" >"$work/seeds.log" 2>&1 || {
  echo "$name: writing the seed corpus failed:"; cat "$work/seeds.log"; exit 1; }
seeds=$(find "$work/corpus" -type f | wc -l)
if [ "$seeds" -eq 0 ]; then
  echo "$name: the seed corpus is empty"; cat "$work/seeds.log"; exit 1
fi

args=(-seed="${QUILLFEN_FUZZ_SEED:-1}" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-")
[ -n "$dict" ] && args+=(-dict="$dict")

set +e
TMPDIR="$work/tmp" "$fuzzer" "${args[@]}" "$work/corpus" >"$work/fuzz.log" 2>&1
rc=$?
set -e

execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log" | tail -1)
echo "$name: $seeds seeds, ${execs:-?} executions in ${seconds}s, exit code $rc"
if [ "$rc" -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:' "$work/fuzz.log"; then
  # The report, without the progress lines.
  grep -vE '^#[0-9]+' "$work/fuzz.log" | tail -150
  ls -1 "$artifacts" | sed 's/^/artifact: /'
  exit 1
fi
tail -3 "$work/fuzz.log"
