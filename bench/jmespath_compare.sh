#!/usr/bin/env bash
# Compares the query language's evaluation speed with two other JMESPath engines on the same
# cases and data: the public benchmark expressions (benchmarks.json of the compliance suite beside
# the project) and the policy-style queries of bench/jmespath_policy_cases.json.
#
# Not part of `make test`. Needs Debian's engines:
#   apt-get install python3-jmespath node-jmespath
# and a release build of the benchmark (`make bench`, or BENCH_BIN=/path/to/bench_jmespath).
#
# Python: precompiled expressions (jmespath.compile, then .search) timed with timeit.
# Node: the package offers no evaluation of a precompiled expression, so its figure is
# jmespath.search (parse + evaluate); it is compared with ours for evaluation only and for both.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
bench_bin="${BENCH_BIN:-$root/build/bench/bin/bench_jmespath}"
suite="${JMESPATH_BENCHMARKS_JSON:-$root/../shared/conformance/jmespath/benchmarks.json}"
policy="$root/bench/jmespath_policy_cases.json"

missing=0
if ! /usr/bin/python3 -c 'import jmespath' 2>/dev/null; then
  echo "jmespath_compare: python3-jmespath is missing (apt-get install python3-jmespath)" >&2
  missing=1
fi
if ! NODE_PATH=/usr/share/nodejs node -e 'require("jmespath")' 2>/dev/null; then
  echo "jmespath_compare: node-jmespath is missing (apt-get install node-jmespath)" >&2
  missing=1
fi
if [ ! -x "$bench_bin" ]; then
  echo "jmespath_compare: $bench_bin not found; run 'make bench' or set BENCH_BIN" >&2
  missing=1
fi
if [ ! -f "$suite" ]; then
  echo "jmespath_compare: $suite not found" >&2
  missing=1
fi
[ "$missing" -eq 0 ] || exit 1

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Every engine reports its fastest of several rounds: the machine may be busy with other work.
"$bench_bin" --benchmark_filter='^(eval|both|compile)/(suite|policy)/' \
  --benchmark_min_time="${MIN_TIME:-0.1}" --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$tmp/ours.json" 2>/dev/null

# One list of cases for all three engines: name, expression, data.
/usr/bin/python3 - "$suite" "$policy" "$tmp/cases.json" <<'PY'
import json, sys
suite, policy, out = sys.argv[1:]
cases = []
for s in json.load(open(suite)):
    for c in s["cases"]:
        if c.get("bench") == "parse":
            continue
        name = (c.get("comment") or c["expression"]).replace(" ", "_").replace("/", "_")
        cases.append({"name": "suite/" + name, "expression": c["expression"], "given": s["given"]})
p = json.load(open(policy))
for c in p["cases"]:
    cases.append({"name": "policy/" + c["name"].replace(" ", "_").replace("/", "_"),
                  "expression": c["expression"], "given": p["given"]})
json.dump(cases, open(out, "w"))
PY

/usr/bin/python3 - "$tmp/cases.json" >"$tmp/python.json" <<'PY'
import json, sys, timeit
import jmespath
result = {}
for c in json.load(open(sys.argv[1])):
    compiled = jmespath.compile(c["expression"])
    data = c["given"]
    timer = timeit.Timer(lambda: compiled.search(data))
    n, _ = timer.autorange()
    best = min(timer.repeat(repeat=5, number=n)) / n
    result[c["name"]] = best * 1e9
json.dump(result, sys.stdout)
PY

NODE_PATH=/usr/share/nodejs node - "$tmp/cases.json" >"$tmp/node.json" <<'JS'
const jmespath = require("jmespath");
const cases = JSON.parse(require("fs").readFileSync(process.argv[2], "utf8"));
const result = {};
function round(c, n) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) {
    jmespath.search(c.given, c.expression);
  }
  return Number(process.hrtime.bigint() - start);
}
for (const c of cases) {
  let n = 1;
  while (round(c, n) < 1e8) {
    n *= 2;
  }
  let best = Infinity;
  for (let r = 0; r < 5; r++) {
    best = Math.min(best, round(c, n) / n);
  }
  result[c.name] = best;
}
process.stdout.write(JSON.stringify(result));
JS

/usr/bin/python3 - "$tmp/ours.json" "$tmp/python.json" "$tmp/node.json" "$suite" <<'PY'
import json, math, sys
ours_raw, py, node = (json.load(open(f)) for f in sys.argv[1:4])
ours = {}
for b in ours_raw["benchmarks"]:
    if b.get("aggregate_name") == "min":
        scale = {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        ours[b["run_name"]] = b["real_time"] * scale
print(f"{'case':40} {'eval ns':>9} {'python':>10} {'x':>6} {'node':>10} {'x eval':>7} {'x both':>7}")
py_ratios, node_ratios, node_both = [], [], []
for name in py:
    e = ours.get("eval/" + name)
    b = ours.get("both/" + name)
    if e is None:
        continue
    rp, rn, rb = py[name] / e, node[name] / e, node[name] / b
    py_ratios.append(rp); node_ratios.append(rn); node_both.append(rb)
    print(f"{name:40} {e:9.0f} {py[name]:10.0f} {rp:6.1f} {node[name]:10.0f} {rn:7.1f} {rb:7.1f}")
geo = lambda xs: math.exp(sum(map(math.log, xs)) / len(xs))
print()
print(f"evaluation vs python3-jmespath: geometric mean {geo(py_ratios):.1f}x, lowest {min(py_ratios):.1f}x (target >= 20x)")
print(f"evaluation vs node jmespath.search: geometric mean {geo(node_ratios):.1f}x, lowest {min(node_ratios):.1f}x (target >= 2x)")
print(f"compile+evaluation vs node jmespath.search: geometric mean {geo(node_both):.1f}x, lowest {min(node_both):.1f}x")
parse = ours.get("compile/suite/deep_projection_104")
if parse is not None:
    print(f"parse of deep projection 104: {parse / 1000:.1f} us (target < 20 us)")
PY
