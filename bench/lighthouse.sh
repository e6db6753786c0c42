#!/bin/bash
# Lighthouse against the dashboard on the simulated hub, in a private network
# namespace: three runs per profile (mobile, desktop), medians printed, then
# accessibility on every tab. Not part of the test run.
#
#   bench/lighthouse.sh BUILD_DIR [RUNS]
#
# EMBERLY_LH_PROFILES picks the profiles ("mobile desktop" by default, the
# tab pass skipped unless both run); EMBERLY_LH_KEEP names a folder that
# keeps the reports.
#
# Lighthouse (pinned) is installed from npm into BUILD_DIR/lighthouse before
# the namespace is entered; Debian's chromium does the browsing.
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR [RUNS]}" && pwd)
runs=${2:-3}
here=$(cd "$(dirname "$0")" && pwd)
lh=$build/lighthouse
version=12.2.3

if [[ ${EMBERLY_LH_INSIDE:-} != 1 ]]; then
  if [[ ! -x $lh/node_modules/.bin/lighthouse ]]; then
    mkdir -p "$lh"
    npm install --prefix "$lh" --no-audit --no-fund --ignore-scripts --save-exact \
      "lighthouse@$version" >"$lh/npm.log" 2>&1 || { echo "npm install failed: see $lh/npm.log"; exit 1; }
  fi
  exec unshare --net --mount -- env EMBERLY_LH_INSIDE=1 bash -c \
    'ip link set lo up; mount -t tmpfs tmpfs /run; exec bash "$0" "$@"' "$here/lighthouse.sh" "$build" "$runs"
fi

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
"$build/tools/simhub/simhub" -listen 127.0.0.1:0 -control 127.0.0.1:0 -speed 0 >"$work/sim.log" 2>&1 &
for _ in $(seq 50); do grep -q 'listening on' "$work/sim.log" && break; sleep 0.1; done
hubport=$(grep -o 'listening on 127.0.0.1:[0-9]*' "$work/sim.log" | head -1 | cut -d: -f2)
port=18485
printf '{"hubHost":"127.0.0.1","hubPort":%s,"listenHost":"127.0.0.1","listenPort":%s}\n' \
  "$hubport" "$port" >"$work/config.json"
NEOHUB_DATA=$work "$build/emberly" -console -port "$port" >"$work/emberly.log" 2>&1 &
for _ in $(seq 50); do curl -sf -o /dev/null "http://127.0.0.1:$port/site.webmanifest" && break; sleep 0.1; done

export CHROME_PATH=/usr/bin/chromium
run() {  # OUT URL [flags...]
  local out=$1 url=$2
  shift 2
  "$lh/node_modules/.bin/lighthouse" "$url" --quiet --output=json --output-path="$out" \
    --chrome-flags="--headless=new --no-sandbox --disable-gpu" "$@" >/dev/null 2>&1 || true
}

profiles=${EMBERLY_LH_PROFILES:-mobile desktop}
for profile in $profiles; do
  flags=()
  [[ $profile == desktop ]] && flags=(--preset=desktop)
  for i in $(seq "$runs"); do
    run "$work/$profile-$i.json" "http://127.0.0.1:$port/" "${flags[@]}"
  done
done
tabs=(overview zone schedule profiles hub history phone host advanced)
[[ $profiles == "mobile desktop" ]] || tabs=()
for tab in "${tabs[@]}"; do
  run "$work/a11y-$tab.json" "http://127.0.0.1:$port/#$tab" --only-categories=accessibility
done

[[ -n ${EMBERLY_LH_KEEP:-} ]] && mkdir -p "$EMBERLY_LH_KEEP" && cp "$work"/*.json "$EMBERLY_LH_KEEP"/
node - "$work" "$runs" "$profiles" "${tabs[@]}" <<'EOF'
const fs = require('fs');
const [dir, runs, profiles, ...tabs] = process.argv.slice(2);
const read = (f) => { try { return JSON.parse(fs.readFileSync(dir + '/' + f)); } catch (e) { return null; } };
const median = (xs) => { const s = xs.filter((x) => x != null).sort((a, b) => a - b); return s.length ? s[(s.length - 1) >> 1] : NaN; };
const score = (r, c) => r && r.categories[c] && r.categories[c].score != null ? Math.round(r.categories[c].score * 100) : null;
const ms = (r, a) => r && r.audits[a] ? r.audits[a].numericValue : null;
for (const p of profiles.split(' ')) {
  const rs = [];
  for (let i = 1; i <= Number(runs); i++) rs.push(read(`${p}-${i}.json`));
  const line = [
    `performance ${median(rs.map((r) => score(r, 'performance')))} (runs ${rs.map((r) => score(r, 'performance')).join(', ')})`,
    `accessibility ${median(rs.map((r) => score(r, 'accessibility')))}`,
    `best-practices ${median(rs.map((r) => score(r, 'best-practices')))}`,
    `seo ${median(rs.map((r) => score(r, 'seo')))}`,
    `FCP ${(median(rs.map((r) => ms(r, 'first-contentful-paint'))) / 1000).toFixed(2)} s`,
    `LCP ${(median(rs.map((r) => ms(r, 'largest-contentful-paint'))) / 1000).toFixed(2)} s`,
    `TBT ${Math.round(median(rs.map((r) => ms(r, 'total-blocking-time'))))} ms`,
  ];
  console.log(`${p}: ${line.join(' · ')}`);
}
if (tabs.length) console.log('accessibility per tab: ' + tabs.map((t) => `${t} ${score(read(`a11y-${t}.json`), 'accessibility')}`).join(', '));
EOF
