#!/bin/bash
# Peak memory of GET /api/climate.csv over 14 days, one export and then four
# at once, against the program's resident memory when idle. The log is
# seeded with one row a second for one zone, as the version that stored a
# row per poll left it with a 1-second poll: 60 times the rows the program
# now keeps for 14 days, so more than any log it writes can hold. The file
# keeps the version mark the program gave it, so the rows are not folded
# into minutes meanwhile: what is measured is the export alone.
# Runs inside a private network namespace with the simulated hub.
#   bash bench/csv_memory_bench.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${EMBERLY_BUILD_DIR:-$root/build}

if [[ -z "${EMBERLY_BENCH_INSIDE:-}" ]]; then
  [[ -x "$build/emberly" && -x "$build/tools/simhub/simhub" ]] || "$root/scripts/build.sh" emberly simhub
  export EMBERLY_BENCH_INSIDE=1
  exec unshare --net -- bash "$(cd "$(dirname "$0")" && pwd)/$(basename "$0")" "$@"
fi

ip link set lo up
work=$(mktemp -d /tmp/emberly-csvmem.XXXXXX)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT
"$build/tools/simhub/simhub" -listen 127.0.0.1:4242 >/dev/null 2>&1 &
pids+=($!)
mkdir -p "$work/data"
printf '{"hubHost":"127.0.0.1","historyPollMs":3600000}\n' >"$work/data/config.json"

start() {
  NEOHUB_DATA="$work/data" "$build/emberly" -console -port 8484 >>"$work/emberly.out" 2>&1 &
  pid=$!
  pids+=($pid)
  for _ in $(seq 100); do curl -s -o /dev/null http://127.0.0.1:8484/ && return; sleep 0.1; done
  echo "emberly did not start" >&2
  exit 1
}

# The program makes the file (and marks its version); the rows go in after.
start
kill -TERM $pid
wait $pid 2>/dev/null || true
now=$(date +%s)
from=$((now - 14 * 86400))
python3 - "$work/data/climate.db" "$now" <<'PY'
import math, sqlite3, sys
db = sqlite3.connect(sys.argv[1])
now = int(sys.argv[2])
db.execute("INSERT OR IGNORE INTO zone(name) VALUES('Lounge')")
zone = db.execute("SELECT id FROM zone WHERE name='Lounge'").fetchone()[0]
# Newer than the retention, so no folding touches them while measured.
first = now - 14 * 86400 + 3600
def rows():
    for t in range(first, now):
        temp = round(19 + 2.5 * math.sin(t / 86400 * 2 * math.pi), 1)
        yield (zone, t, 7, 60, 1, temp, 21.0, int(temp < 21), 0)
db.executemany("INSERT INTO sample(zone,t,device,span,n,temp,setp,heat,flags) "
               "VALUES(?,?,?,?,?,?,?,?,?)", rows())
db.commit()
print("seeded %d rows of one zone at one a second" % (now - first))
PY

start
sleep 3  # first poll written, start-up memory handed back
rss() { awk -v k="$1:" '$1 == k {print $2}' /proc/$pid/status; }
idle=$(rss VmRSS)
url="http://127.0.0.1:8484/api/climate.csv?zone=Lounge&from=$from&to=$now"

echo 5 >/proc/$pid/clear_refs  # the peak starts again from now
t0=$(date +%s%N)
lines=$(curl -sf "$url" | wc -l)
t1=$(date +%s%N)
one=$(rss VmHWM)
echo "one export: $((lines - 1)) rows in $(((t1 - t0) / 1000000)) ms"

echo 5 >/proc/$pid/clear_refs
t0=$(date +%s%N)
exports=()
for i in 1 2 3 4; do
  curl -sf -o "$work/export$i.csv" "$url" &
  exports+=($!)
done
wait "${exports[@]}"
t1=$(date +%s%N)
four=$(rss VmHWM)
echo "four at once: $(stat -c %s "$work/export1.csv") bytes each in $(((t1 - t0) / 1000000)) ms"
cmp -s "$work/export1.csv" "$work/export4.csv" || echo "the four exports differ" >&2

echo "idle RSS: $idle kB"
echo "peak during one export: $one kB ($(((one - idle) / 1024)) MB above idle)"
echo "peak during four at once: $four kB ($(((four - idle) / 1024)) MB above idle)"
