#!/usr/bin/env bash
# Wall time and peak resident memory of the init job against the local API server, compared with
# curl sending the same requests to the same server:
#   - the job's first run on a fresh cluster (clean-up of the old reports, election, lock Lease,
#     pipeline) and its second run with the same pod name (finds the lock Lease and ends);
#   - one curl process sending the run's GET requests (all but the watches, which a job ends and
#     curl cannot), and for the first run a second curl process sending its deletes and creates.
# The requests are those the server's journal recorded for the job's runs. Each round starts a
# fresh server for the job's two runs and another for curl's two. Uses a release build:
#   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF
#   cmake --build build/release --target velmora-init local-apiserver
#   bench/init_job.sh [build-dir] [rounds]
# Prints the medians, the ratios job/curl per run, and the peak resident memory of the job and of
# curl. Targets: each run within 1.1x of curl, the job's peak resident memory at most 15 MB.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
rounds=${2:-10}
bin="$build/bin"
for exe in local-apiserver velmora-init; do
  [ -x "$bin/$exe" ] || { echo "init_job.sh: $bin/$exe is not built" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "init_job.sh: curl is not installed" >&2; exit 1; }
[ "$rounds" -ge 1 ] || { echo "init_job.sh: rounds must be at least 1" >&2; exit 1; }

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  [ -n "${KEEP_WORK:-}" ] && echo "init_job.sh: work files kept in $work" >&2 || rm -rf "$work"
}
trap cleanup EXIT

start_server() {
  rm -f "$work/kubeconfig" "$work/journal"
  "$bin/local-apiserver" --https --token "$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
    --write-kubeconfig "$work/kubeconfig" --journal "$work/journal" \
    --seed "$root/scripts/demo/00-namespace.yaml" \
    --seed "$root/tools/local-apiserver/testdata" \
    --seed "$root/scripts/demo/50-reports.yaml" >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 200); do
    [ -s "$work/kubeconfig" ] && return 0
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.01
  done
  echo "init_job.sh: the local API server did not start" >&2
  exit 1
}

stop_server() {
  kill -TERM "$server_pid" 2>/dev/null || true
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}

journal_lines() { [ -f "$work/journal" ] && wc -l <"$work/journal" || echo 0; }

# Prints "<status> <wall ms> <peak RSS kB>" of one process: the time from spawning it to reaping
# it, and the peak from the kernel's resource usage of the child, so that no helper is counted.
measure() {
  python3 - "$@" 2>"$work/job.log" <<'PY'
import os, sys, time
env = dict(os.environ, VELMORA_NAMESPACE="velmora", VELMORA_SERVICEACCOUNT_NAME="velmora",
           VELMORA_DEPLOYMENT="velmora", VELMORA_POD_NAME="velmora-init", INIT_CONFIG="velmora",
           METRICS_CONFIG="velmora-metrics")
start = time.perf_counter()
# The job writes nothing to standard output; curl writes the response bodies there.
quiet = [(os.POSIX_SPAWN_OPEN, 1, "/dev/null", os.O_WRONLY, 0)]
pid = os.posix_spawn(sys.argv[1], sys.argv[1:], env, file_actions=quiet)
deadline = start + 30
while True:
    done, status, usage = os.wait4(pid, os.WNOHANG)
    if done:
        break
    if time.perf_counter() > deadline:
        os.kill(pid, 9)
        done, status, usage = os.wait4(pid, 0)
        break
    time.sleep(0.0002)
took = time.perf_counter() - start
print(os.waitstatus_to_exitcode(status), f"{took * 1000:.1f}", usage.ru_maxrss)
PY
}

# Writes the curl arguments (one a line) of the requests in lines from..to (1-based, inclusive) of
# a journal: the GETs to <out>.gets, the other requests to <out>.writes; an empty file means none.
# The server address and credentials come from the current kubeconfig.
curl_args() {  # journal, from, to, out
  python3 - "$1" "$2" "$3" "$4" "$work/kubeconfig" "$work" <<'PY'
import base64, json, sys
journal, first, last, out, kubeconfig, work = sys.argv[1:7]
first, last = int(first), int(last)
server = token = ca = None
for line in open(kubeconfig):
    line = line.strip()
    if line.startswith("server:"):
        server = line.split(":", 1)[1].strip()
    elif line.startswith("certificate-authority-data:"):
        ca = base64.b64decode(line.split(":", 1)[1].strip())
    elif line.startswith("token:"):
        token = line.split(":", 1)[1].strip().strip('"')
open(f"{work}/ca.pem", "wb").write(ca)
common = ["-s", "--cacert", f"{work}/ca.pem",
          "-H", f"Authorization: Bearer {token}", "-H", "Accept: application/json, */*"]
gets, writes = [], []
for n, line in enumerate(open(journal), start=1):
    if n < first or n > last:
        continue
    r = json.loads(line)
    url = server + r["path"] + ("?" + r["query"] if r["query"] else "")
    if r["method"] == "GET":
        if "watch=true" not in r["query"]:
            gets.append(url)
        continue
    body = f"{work}/body{n}"
    open(body, "w").write(r["body"])
    if writes:
        writes.append("--next")
    writes += common + ["-X", r["method"], "-H", "Content-Type: application/json",
                        "--data-binary", "@" + body, url]
with open(out + ".gets", "w") as f:
    if gets:
        f.write("\n".join(common + gets) + "\n")
with open(out + ".writes", "w") as f:
    if writes:
        f.write("\n".join(writes) + "\n")
PY
}

run_curl() {  # argument file
  [ -s "$1" ] || { echo "0 0 0"; return; }
  local args=()
  mapfile -t args <"$1"
  measure "$(command -v curl)" "${args[@]}"
}

job_args=(--kubeconfig="$work/kubeconfig" --openreportsEnabled=true --loggingFormat=json)
first_ms=() second_ms=() curl_first_ms=() curl_second_ms=() job_kb=() curl_kb=()
for round in $(seq 1 "$rounds"); do
  start_server
  read -r status ms kb < <(measure "$bin/velmora-init" "${job_args[@]}")
  [ "$status" -eq 0 ] || { echo "first run ended with status $status" >&2; cat "$work/job.log" >&2; exit 1; }
  grep -q "Starting clean-up" "$work/job.log" || { echo "first run did not lead" >&2; exit 1; }
  first_ms+=("$ms") job_kb+=("$kb")
  after_first=$(journal_lines)
  read -r status ms kb < <(measure "$bin/velmora-init" "${job_args[@]}")
  [ "$status" -eq 0 ] || { echo "second run ended with status $status" >&2; exit 1; }
  grep -q "Leader was elected, quitting" "$work/job.log" || { echo "second run did not find the lock" >&2; exit 1; }
  second_ms+=("$ms") job_kb+=("$kb")
  if [ "$round" -eq 1 ]; then
    # The requests of the two runs, as this first server recorded them.
    cp "$work/journal" "$work/journal.job"
    first_lines=$after_first
    all_lines=$(journal_lines)
  fi
  stop_server

  start_server
  curl_args "$work/journal.job" 1 "$first_lines" "$work/first"
  curl_args "$work/journal.job" "$((first_lines + 1))" "$all_lines" "$work/second"
  read -r status ms_gets kb < <(run_curl "$work/first.gets")
  [ "$status" -eq 0 ] || { echo "curl ended with status $status" >&2; exit 1; }
  curl_kb+=("$kb")
  read -r status ms_writes kb < <(run_curl "$work/first.writes")
  [ "$status" -eq 0 ] || { echo "curl ended with status $status" >&2; exit 1; }
  curl_kb+=("$kb")
  curl_first_ms+=("$(awk -v a="$ms_gets" -v b="$ms_writes" 'BEGIN {printf "%.1f", a + b}')")
  read -r status ms kb < <(run_curl "$work/second.gets")
  [ "$status" -eq 0 ] || { echo "curl ended with status $status" >&2; exit 1; }
  curl_second_ms+=("$ms") curl_kb+=("$kb")
  stop_server
done

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
max_kb=$(printf '%s\n' "${job_kb[@]}" | sort -n | tail -n 1)
curl_max_kb=$(printf '%s\n' "${curl_kb[@]}" | sort -n | tail -n 1)
verdict() { awk -v r="$1" 'BEGIN {print (r <= 1.1) ? "ok" : "MISSED"}'; }
echo "velmora-init and curl against local-apiserver, medians of $rounds rounds"
report() {  # name, job ms..., --, curl ms...
  local name=$1
  shift
  local job=() curl=()
  while [ "$1" != "--" ]; do job+=("$1"); shift; done
  shift
  curl=("$@")
  local mj mc ratio
  mj=$(median "${job[@]}")
  mc=$(median "${curl[@]}")
  ratio=$(awk -v a="$mj" -v b="$mc" 'BEGIN {printf "%.2f", a / b}')
  printf '%-11s job %6.1f ms, curl %6.1f ms, job/curl %5sx (target <= 1.1x): %s\n' "$name" "$mj" \
    "$mc" "$ratio" "$(verdict "$ratio")"
}
report "first run" "${first_ms[@]}" -- "${curl_first_ms[@]}"
report "second run" "${second_ms[@]}" -- "${curl_second_ms[@]}"
mb() { awk -v kb="$1" 'BEGIN {printf "%.1f", kb / 1024}'; }
# The peaks count the pages of the shared libraries that a process maps, which depend on what the
# machine holds in its page cache: curl's peak on the same machine tells how much that is.
printf 'job peak RSS max %s MB (target <= 15 MB): %s; curl peak RSS max %s MB\n' "$(mb "$max_kb")" \
  "$(awk -v kb="$max_kb" 'BEGIN {print (kb <= 15 * 1024) ? "ok" : "MISSED"}')" "$(mb "$curl_max_kb")"
