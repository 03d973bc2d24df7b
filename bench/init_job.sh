#!/usr/bin/env bash
# Wall time and peak resident memory of the init job against the local API server: one first run
# on a fresh cluster (clean-up of the old reports, election, lock Lease, pipeline) and one second
# run with the same pod name (finds the lock Lease and ends). Uses the release build:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
#   cmake --build build/release --target velmora-init local-apiserver
#   bench/init_job.sh [build-dir] [rounds]
# Targets: first run under 100 ms of wall time, peak resident memory under 20 MB. The last line
# shows what merely starting the process costs (`-h`), which every run includes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
rounds=${2:-5}
bin="$build/bin"
for exe in local-apiserver velmora-init; do
  [ -x "$bin/$exe" ] || { echo "init_job.sh: $bin/$exe is not built" >&2; exit 1; }
done

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

start_server() {
  rm -f "$work/kubeconfig"
  "$bin/local-apiserver" --https --token "$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
    --write-kubeconfig "$work/kubeconfig" \
    --seed "$root/scripts/demo/00-namespace.yaml" \
    --seed "$root/tools/local-apiserver/testdata" \
    --seed "$root/scripts/demo/50-reports.yaml" >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 100); do
    [ -s "$work/kubeconfig" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.05
  done
  echo "init_job.sh: the local API server did not start" >&2
  exit 1
}

stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

# Prints "<status> <wall ms> <peak RSS kB>" of one run of the job with the given arguments: the
# time from spawning it to reaping it, and the peak from the kernel's resource usage of the child,
# so that no helper process is counted.
measure() {
  python3 - "$bin/velmora-init" "$@" 2>"$work/job.log" <<'PY'
import os, sys, time
env = dict(os.environ, VELMORA_NAMESPACE="velmora", VELMORA_SERVICEACCOUNT_NAME="velmora",
           VELMORA_DEPLOYMENT="velmora", VELMORA_POD_NAME="velmora-init", INIT_CONFIG="velmora",
           METRICS_CONFIG="velmora-metrics")
start = time.perf_counter()
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], env)
deadline = start + 30
while True:
    done, status, usage = os.wait4(pid, os.WNOHANG)
    if done:
        break
    if time.perf_counter() > deadline:
        os.kill(pid, 9)
        done, status, usage = os.wait4(pid, 0)
        break
    time.sleep(0.0005)
took = time.perf_counter() - start
print(os.waitstatus_to_exitcode(status), round(took * 1000), usage.ru_maxrss)
PY
}

job_args=(--kubeconfig="$work/kubeconfig" --openreportsEnabled=true --loggingFormat=json)
first_ms=() first_kb=() second_ms=() second_kb=() start_ms=() start_kb=()
for round in $(seq 1 "$rounds"); do
  start_server
  read -r status ms kb < <(measure "${job_args[@]}")
  [ "$status" -eq 0 ] || { echo "first run ended with status $status" >&2; cat "$work/job.log" >&2; exit 1; }
  grep -q "Starting clean-up" "$work/job.log" || { echo "first run did not lead" >&2; exit 1; }
  first_ms+=("$ms") first_kb+=("$kb")
  read -r status ms kb < <(measure "${job_args[@]}")
  [ "$status" -eq 0 ] || { echo "second run ended with status $status" >&2; exit 1; }
  grep -q "Leader was elected, quitting" "$work/job.log" || { echo "second run did not find the lock" >&2; exit 1; }
  second_ms+=("$ms") second_kb+=("$kb")
  # The fixed cost of starting the process (loading the shared libraries): the usage text only.
  read -r status ms kb < <(measure -h)
  start_ms+=("$ms") start_kb+=("$kb")
  stop_server
done

summary() {  # name, wall target in ms (0: none), then "ms..." -- "kb..."
  local name=$1 target_ms=$2
  shift 2
  local ms=() kb=()
  while [ "$1" != "--" ]; do ms+=("$1"); shift; done
  shift
  kb=("$@")
  local med_ms max_kb
  med_ms=$(printf '%s\n' "${ms[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  max_kb=$(printf '%s\n' "${kb[@]}" | sort -n | tail -n 1)
  local verdict="ok"
  if [ "$max_kb" -ge 20480 ] || { [ "$target_ms" -gt 0 ] && [ "$med_ms" -ge "$target_ms" ]; }; then
    verdict="MISSED"
  fi
  printf '%-11s wall median %4d ms (runs: %s), peak RSS max %s MB: %s\n' "$name" "$med_ms" \
    "${ms[*]}" "$(awk -v kb="$max_kb" 'BEGIN {printf "%.1f", kb / 1024}')" "$verdict"
}
echo "velmora-init against local-apiserver, $rounds rounds (targets: first run < 100 ms, peak RSS < 20 MB)"
summary "first run" 100 "${first_ms[@]}" -- "${first_kb[@]}"
summary "second run" 0 "${second_ms[@]}" -- "${second_kb[@]}"
summary "start only" 0 "${start_ms[@]}" -- "${start_kb[@]}"
