#!/usr/bin/env bash
# Builds the ThreadSanitizer preset (build-tsan/) and runs test executables under it, with the
# services the tests need. Every report is written to build-tsan/tsan-logs/tsan.<test>.<pid>; the run
# fails when a test fails or ThreadSanitizer reported anything.
# Usage: scripts/run-tsan.sh [test executable ...]
#        (default: app_tests pipeline_tests core_tests speech_tests audio_tests history_tests
#         history_window_tests platform_whisper_tests)
# Extra ThreadSanitizer options can be appended through TSAN_OPTIONS; VELUNT_JOBS (build, 4) and
# VELUNT_TEST_JOBS (tests at once, 2) set the parallelism.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
bash scripts/ensure-deps.sh

tests=("$@")
# The session, its pipeline and engines, the capture and the recorder with its repair, the
# start-up repair of the store's meetings, the recording player, and the Whisper runtime's stop.
((${#tests[@]})) || tests=(app_tests pipeline_tests core_tests speech_tests audio_tests history_tests
  history_window_tests platform_whisper_tests)

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "${VELUNT_JOBS:-4}" --target "${tests[@]}"

logs=$root/build-tsan/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
# halt_on_error=0: report every race of a run, not only the first. die_after_fork=0: the audio
# tests start paplay/pactl from a process that already has threads. The suppressions cover only
# reports that lie wholly inside libraries built without ThreadSanitizer (see the file).
export TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 die_after_fork=0 history_size=4 suppressions=$root/scripts/tsan.supp log_path=$logs/tsan log_exe_name=1 ${TSAN_OPTIONS:-}"

# Newer kernels randomise mmap more than this ThreadSanitizer runtime's memory layout allows.
runner=()
if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
  runner=(setarch "$(uname -m)" -R)
fi

pattern="^($(IFS='|'; echo "${tests[*]}"))\$"
status=0
"${runner[@]}" bash scripts/with-test-services.sh \
  ctest --preset tsan -R "$pattern" -j "${VELUNT_TEST_JOBS:-2}" --timeout 1800 || status=$?

reports=0
for f in "$logs"/tsan.*; do
  [[ -e $f ]] || continue
  n=$(grep -c '^WARNING: ThreadSanitizer' "$f" || true)
  reports=$((reports + n))
  echo "ThreadSanitizer: $n report(s) in $f"
  grep '^SUMMARY: ThreadSanitizer' "$f" | sort | uniq -c || true
done
echo "ThreadSanitizer: $reports report(s) in all"
((reports == 0)) || status=1
exit $status
