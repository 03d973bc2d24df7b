#!/usr/bin/env bash
# Compares the query language with three other JMESPath engines on the same cases and data: the
# public benchmark expressions (benchmarks.json of the compliance suite beside the project) and the
# policy-style queries of bench/jmespath_policy_cases.json.
#
# Per case it prints our parse and evaluation times and three ratios (the other engine's time
# divided by ours, so above 1 means we are faster), then their geometric means:
#   go x      evaluation of a precompiled expression, vs the Go library (Debian's
#             golang-github-jmespath-go-jmespath-dev, built here with golang-go);
#   node x    parse (jmespath.compile), vs node's jmespath (node-jmespath);
#   python x  evaluation of a precompiled expression, vs python3-jmespath.
# It checks that every engine gives our result on every case (each engine takes its results before
# timing them; our error for a key missing from a plain path stands for the others' null) and lists
# the cases where one does not; the script then ends with a failure after printing the figures.
# Every engine times each case in REPETITIONS runs (default 3) of a loop long enough to take MIN_TIME
# seconds (default 0.05) and reports the fastest, in processor time (user plus system) of its
# process, so that time spent waiting for a busy machine's processors is not counted. Go and node
# run their garbage collectors on the measuring thread (GOMAXPROCS=1, --single-threaded-gc), so
# that their processor time is the time of one thread, like ours and Python's.
#
# Not part of `make test`. Missing engines are installed with apt-get (as root, or through sudo).
# Needs a release build of the benchmark (`make bench`, or BENCH_BIN=/path/to/bench_jmespath).
# ROUNDS=n (default 1) measures every engine n times, in rounds that run ours, Python, node and Go
# one after the other, so that all of them meet the machine in the same states (its speed changes
# by up to a half within minutes, whatever runs on it); each engine keeps each case's fastest
# round. With BENCH_BIN_BEFORE=/path/to/an/older/bench_jmespath, that build of ours is measured in
# each round too, and each figure is printed as "before/after".
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bench_bin="${BENCH_BIN:-$root/build/bench/bin/bench_jmespath}"
suite="${JMESPATH_BENCHMARKS_JSON:-$root/../shared/conformance/jmespath/benchmarks.json}"
policy="$root/bench/jmespath_policy_cases.json"

have_package() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'
}
missing=()
for p in python3-jmespath node-jmespath golang-go golang-github-jmespath-go-jmespath-dev; do
  have_package "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "jmespath_compare: installing ${missing[*]}" >&2
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ! -x "$bench_bin" ]; then
  echo "jmespath_compare: $bench_bin not found; run 'make bench' or set BENCH_BIN" >&2
  exit 1
fi
if [ ! -f "$suite" ]; then
  echo "jmespath_compare: $suite not found" >&2
  exit 1
fi

min_time="${MIN_TIME:-0.05}"
repetitions="${REPETITIONS:-3}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

ours() {
  "$1" --benchmark_filter='^(eval|compile)/(suite|policy)/' \
    --benchmark_min_time="$min_time" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null
}

# One list of cases for all engines: name, expression, data.
/usr/bin/python3 - "$suite" "$policy" "$tmp/cases.json" <<'PY'
import json, sys
suite, policy, out = sys.argv[1:]
slug = lambda s: s.replace(" ", "_").replace("/", "_")
cases = []
for s in json.load(open(suite)):
    for c in s["cases"]:
        name = slug(c.get("comment") or c["expression"])
        cases.append({"name": "suite/" + name, "expression": c["expression"], "given": s["given"]})
p = json.load(open(policy))
for c in p["cases"]:
    given = p["datasets"][c["data"]] if "data" in c else p["given"]
    cases.append({"name": "policy/" + slug(c["name"]), "expression": c["expression"],
                  "given": given})
json.dump(cases, open(out, "w"))
PY

JMESPATH_BENCH_RESULTS="$tmp/answers.ours.json" "$bench_bin" >/dev/null 2>&1

cat >"$tmp/python.py" <<'PY'
import json, sys, time, timeit
import jmespath
min_time, repetitions = float(sys.argv[3]), int(sys.argv[4])
result, answers = {}, {}
for c in json.load(open(sys.argv[1])):
    compiled = jmespath.compile(c["expression"])
    data = c["given"]
    try:
        answers[c["name"]] = compiled.search(data)
    except Exception as e:
        answers[c["name"]] = {"error": str(e)}
    timer = timeit.Timer(lambda: compiled.search(data), timer=time.process_time)
    n = 1
    while timer.timeit(number=n) < min_time:
        n *= 2
    best = min(timer.repeat(repeat=repetitions, number=n)) / n
    result[c["name"]] = best * 1e9
json.dump(answers, open(sys.argv[2], "w"))
json.dump(result, sys.stdout)
PY

cat >"$tmp/node.js" <<'JS'
const jmespath = require("jmespath");
const fs = require("fs");
const cases = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const minTime = parseFloat(process.argv[4]) * 1e9;  // nanoseconds
const repetitions = parseInt(process.argv[5], 10);
const result = {};
const answers = {};
for (const c of cases) {
  try {
    answers[c.name] = jmespath.search(c.given, c.expression);
  } catch (e) {
    answers[c.name] = {error: String(e.message)};
  }
}
fs.writeFileSync(process.argv[3], JSON.stringify(answers));
// Processor time in nanoseconds.
function cpu() {
  const u = process.cpuUsage();
  return (u.user + u.system) * 1000;
}
function round(c, n) {
  const start = cpu();
  for (let i = 0; i < n; i++) {
    jmespath.compile(c.expression);
  }
  return cpu() - start;
}
for (const c of cases) {
  let n = 1;
  while (round(c, n) < minTime) {
    n *= 2;
  }
  let best = Infinity;
  for (let r = 0; r < repetitions; r++) {
    best = Math.min(best, round(c, n) / n);
  }
  result[c.name] = best;
}
process.stdout.write(JSON.stringify(result));
JS

mkdir -p "$tmp/go"
cat >"$tmp/go/main.go" <<'GO'
package main

import (
	"encoding/json"
	"fmt"
	"os"
	"strconv"
	"syscall"

	"github.com/jmespath/go-jmespath"
)

type benchCase struct {
	Name       string      `json:"name"`
	Expression string      `json:"expression"`
	Given      interface{} `json:"given"`
}

// Processor time of the process in nanoseconds.
func cpu() int64 {
	var ru syscall.Rusage
	if err := syscall.Getrusage(syscall.RUSAGE_SELF, &ru); err != nil {
		panic(err)
	}
	return ru.Utime.Nano() + ru.Stime.Nano()
}

func round(n int, f func()) float64 {
	start := cpu()
	for i := 0; i < n; i++ {
		f()
	}
	return float64(cpu()-start) / float64(n)
}

func main() {
	minSeconds, err := strconv.ParseFloat(os.Args[3], 64)
	if err != nil {
		panic(err)
	}
	minTime := minSeconds * 1e9 // nanoseconds
	repetitions, err := strconv.Atoi(os.Args[4])
	if err != nil {
		panic(err)
	}
	raw, err := os.ReadFile(os.Args[1])
	if err != nil {
		panic(err)
	}
	var cases []benchCase
	if err := json.Unmarshal(raw, &cases); err != nil {
		panic(err)
	}
	out := map[string]float64{}
	answers := map[string]interface{}{}
	for _, c := range cases {
		q, err := jmespath.Compile(c.Expression)
		if err != nil {
			panic(err)
		}
		given := c.Given
		if r, err := q.Search(given); err != nil {
			answers[c.Name] = map[string]string{"error": err.Error()}
		} else {
			answers[c.Name] = r
		}
		eval := func() { _, _ = q.Search(given) }
		n := 1
		for round(n, eval)*float64(n) < minTime {
			n *= 2
		}
		best := 1e18
		for r := 0; r < repetitions; r++ {
			if t := round(n, eval); t < best {
				best = t
			}
		}
		out[c.Name] = best
	}
	written, _ := json.Marshal(answers)
	if err := os.WriteFile(os.Args[2], written, 0o644); err != nil {
		panic(err)
	}
	enc, _ := json.Marshal(out)
	fmt.Println(string(enc))
}
GO
(cd "$tmp/go" && GO111MODULE=off GOPATH=/usr/share/gocode GOCACHE="$tmp/gocache" \
  go build -o "$tmp/go/bench" main.go)

# Each round measures every engine once, each engine keeps each case's fastest round. The order
# turns by one engine from round to round, so that no engine always runs at the same point of a
# round. The other engines write their results in every round, the same each time.
measure() {
  case "$1" in
    ours) ours "$bench_bin" >"$tmp/ours.$2.json" ;;
    before) ours "$BENCH_BIN_BEFORE" >"$tmp/before.$2.json" ;;
    python)
      /usr/bin/python3 "$tmp/python.py" "$tmp/cases.json" "$tmp/answers.python.json" \
        "$min_time" "$repetitions" >"$tmp/python.$2.json"
      ;;
    node)
      NODE_PATH=/usr/share/nodejs node --single-threaded-gc "$tmp/node.js" "$tmp/cases.json" \
        "$tmp/answers.node.json" "$min_time" "$repetitions" >"$tmp/node.$2.json"
      ;;
    go)
      GOMAXPROCS=1 "$tmp/go/bench" "$tmp/cases.json" "$tmp/answers.go.json" "$min_time" \
        "$repetitions" >"$tmp/go.$2.json"
      ;;
  esac
}
engines=(ours python node go)
if [ -n "${BENCH_BIN_BEFORE:-}" ]; then
  engines=(ours before python node go)
fi
for ((round = 0; round < ${ROUNDS:-1}; round++)); do
  for ((i = 0; i < ${#engines[@]}; i++)); do
    measure "${engines[(round + i) % ${#engines[@]}]}" "$round"
  done
done

/usr/bin/python3 - "$tmp" "${BENCH_BIN_BEFORE:+before}" <<'PY'
import glob, json, math, sys
tmp, before = sys.argv[1:3]
def fastest(engine):
    out = {}
    for f in glob.glob(f"{tmp}/{engine}.*.json"):
        for name, t in json.load(open(f)).items():
            out[name] = min(t, out.get(name, t))
    return out
go, node, py = (fastest(e) for e in ("go", "node", "python"))
def load(prefix):
    out = {}
    for f in glob.glob(f"{tmp}/{prefix}.*.json"):
        for b in json.load(open(f))["benchmarks"]:
            if b.get("aggregate_name") == "min":
                scale = {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
                t = b["cpu_time"] * scale
                out[b["run_name"]] = min(t, out.get(b["run_name"], t))
    return out
builds = [load("before"), load("ours")] if before else [load("ours")]
geo = lambda xs: math.exp(sum(map(math.log, xs)) / len(xs))
both = lambda xs, fmt: "/".join(format(x, fmt) for x in xs)
rows, ratios = [], [{"go": [], "node": [], "python": []} for _ in builds]
for name in py:
    times = [(b.get("compile/" + name), b.get("eval/" + name)) for b in builds]
    if any(p is None or e is None for p, e in times):
        continue
    for (parse, evaluation), r in zip(times, ratios):
        r["go"].append(go[name] / evaluation)
        r["node"].append(node[name] / parse)
        r["python"].append(py[name] / evaluation)
    rows.append((name, times))
w = 9 * len(builds)
print(f"{'case':36} {'parse ns':>{w}} {'eval ns':>{w}} {'go x':>{w}} {'node x':>{w}} {'python x':>{w+2}}")
for i, (name, times) in enumerate(rows):
    print(f"{name:36} {both([p for p, _ in times], '.0f'):>{w}} {both([e for _, e in times], '.1f'):>{w}} "
          f"{both([r['go'][i] for r in ratios], '.2f'):>{w}} {both([r['node'][i] for r in ratios], '.2f'):>{w}} "
          f"{both([r['python'][i] for r in ratios], '.1f'):>{w+2}}")
for label, f in (("geometric mean", geo), ("lowest", min)):
    print(f"{label:36} {'':>{w}} {'':>{w}} {both([f(r['go']) for r in ratios], '.2f'):>{w}} "
          f"{both([f(r['node']) for r in ratios], '.2f'):>{w}} "
          f"{both([f(r['python']) for r in ratios], '.1f'):>{w+2}}")
print("targets: go >= 4 on the geometric mean and >= 1.5 on every case; node >= 2 on every case; "
      "python >= 20 on every case")
parse = [b.get("compile/suite/deep_projection_104") for b in builds]
if None not in parse:
    print(f"parse of deep projection 104: {both([p / 1000 for p in parse], '.1f')} us (target < 20 us)")
PY

# Every engine's results against ours; a difference fails the run, after the figures.
/usr/bin/python3 - "$tmp" <<'PY'
import json, sys
tmp = sys.argv[1]
ours = json.load(open(f"{tmp}/answers.ours.json"))
def failure(v):
    return isinstance(v, dict) and list(v) == ["error"]
def canonical(v):
    return json.dumps(v, sort_keys=True)
def same(a, b, unordered):
    # Our error for a key missing from a plain path stands for the others' null.
    if failure(a) and a["error"].startswith("Unknown key "):
        a = None
    if failure(a) or failure(b):
        return failure(a) and failure(b)
    if isinstance(a, bool) or isinstance(b, bool):
        return type(a) is type(b) and a == b
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return False
        if unordered:
            a, b = sorted(a, key=canonical), sorted(b, key=canonical)
        return all(same(x, y, unordered) for x, y in zip(a, b))
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(same(a[k], b[k], unordered) for k in a)
    return a == b
failed = False
for engine in ("go", "node", "python"):
    theirs = json.load(open(f"{tmp}/answers.{engine}.json"))
    # Go's objects are maps without an order: the values of "*" come in any order there.
    differ = [name for name in theirs
              if name not in ours or not same(ours[name], theirs[name], engine == "go")]
    if differ:
        failed = True
        print(f"results differ from {engine} on: {', '.join(differ)}")
    else:
        print(f"results: the same as {engine} on all {len(theirs)} cases")
sys.exit(1 if failed else 0)
PY
