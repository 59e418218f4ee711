#!/usr/bin/env bash
# The long run: a simulated plant of N items changing every 100 ms, subscribed in one group and
# written as T insert tables of C columns into an SQLite file by tidewell-cli for DURATION seconds.
# While it runs, the CPU time and resident memory of the process are sampled every INTERVAL
# seconds; at the end come the writes done and skipped, peak and final memory and memory per item.
#   N=50000 T=50 C=1000 DURATION=600 INTERVAL=10 RATE=100 scripts/soak.sh [WORKDIR]
# N must equal T x C. The build (build/release, target tidewell-cli) is brought up to date first.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
items=${N:-50000}
tables=${T:-50}
columns=${C:-1000}
duration=${DURATION:-600}
interval=${INTERVAL:-10}
rate=${RATE:-100}
work=${1:-$root/build/soak}

if ((tables * columns != items)); then
    echo "soak: N ($items) must equal T x C ($tables x $columns)" >&2
    exit 1
fi

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target tidewell-cli >/dev/null
cli="$build/src/cli/tidewell-cli"

mkdir -p "$work"
database="$work/soak.sqlite"
rm -f "$database" "$database-wal" "$database-shm"

# Plant: one branch, N sine signals whose period is not a multiple of the update rate, so that
# every sample differs from the one before.
printf '[P]\nS# sine count=%d low=0 high=100 period=7\n' "$items" >"$work/soak-plant.txt"

# Schema: T tables t1..tT, columns c1..cC; t1 also takes the time of each write, in ms.
awk -v T="$tables" -v C="$columns" 'BEGIN {
    print "BEGIN;"
    for (t = 1; t <= T; ++t) {
        line = "CREATE TABLE t" t " (" (t == 1 ? "stamp TEXT, " : "");
        for (c = 1; c <= C; ++c)
            line = line (c > 1 ? ", " : "") "c" c " DOUBLE PRECISION";
        print line ");"
    }
    print "COMMIT;"
}' | sqlite3 "$database"

# Document: one group at RATE ms with every item; table t of C columns takes items
# (t-1)*C+1 .. t*C. The forced write is pushed beyond the run so that only data changes write.
awk -v N="$items" -v T="$tables" -v C="$columns" -v R="$rate" -v DB="$database" 'BEGIN {
    ORS = "\r\n"
    print "[RemoteOPCServer]"; print "ID=Tidewell.OPCSimulation.1"; print "TransmitterCount=1"
    print "[OPCTransmitter1]"; print "UpdateRate=" R
    # The plant pads the numbers of counted signals to the width of the count.
    id = "P.S%0" length(N "") "d"
    for (i = 1; i <= N; ++i) print "S" i "=\t" sprintf(id, i)
    print "[ADOConnection]"; print "ConnectionString=Provider=SQLite;Data Source=" DB
    print "ForcedWriteInterval=86400000"; print "TransmitterCount=" T
    for (t = 1; t <= T; ++t) {
        print "[ADOTransmitter" t " Config]"; print "Table=t" t; print "TableType=1"
        print "[ADOTransmitter" t " Fields]"
        if (t == 1) print "stamp=XTIME\tYYYY-MM-DD hh:nn:ss.zzz"
        for (c = 1; c <= C; ++c) print "c" c "=DATA\tS" ((t - 1) * C + c)
    }
}' >"$work/soak.tdw"

echo "=== soak: $items items every $rate ms, $tables x $columns insert columns, ${duration} s"
echo "=== load before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
log="$work/soak-events.log"
# Settings, registry and log files of the run stay in the work folder.
export TIDEWELL_REGISTRY_DIR="$work/home/registry" XDG_STATE_HOME="$work/home/state"
export XDG_CONFIG_HOME="$work/home/config"
"$cli" run "$work/soak.tdw" --duration "$duration" --plant "$work/soak-plant.txt" \
    >"$work/soak-out.log" 2>"$log" &
pid=$!

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null; }
status_kb() { awk -v key="$1:" '$1 == key { print $2 }' "/proc/$pid/status" 2>/dev/null; }

printf '%8s %10s %8s %10s %10s %8s\n' "t [s]" "CPU [s]" "CPU %" "RSS [MB]" "peak [MB]" "load"
start=$(date +%s.%N)
last_time=$start
last_ticks=0
peak_kb=0
final_kb=0
samples=()
while kill -0 "$pid" 2>/dev/null; do
    sleep "$interval"
    now=$(date +%s.%N)
    cpu=$(cpu_ticks) || break
    rss=$(status_kb VmRSS) || break
    hwm=$(status_kb VmHWM) || break
    [[ -n $cpu && -n $rss ]] || break
    final_kb=$rss
    peak_kb=$hwm
    samples+=("$rss")
    awk -v t="$now" -v s="$start" -v lt="$last_time" -v c="$cpu" -v lc="$last_ticks" \
        -v hz="$ticks" -v r="$rss" -v h="$hwm" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
        printf "%8.0f %10.1f %8.1f %10.1f %10.1f %8s\n", t - s, c / hz,
            100 * (c - lc) / hz / (t - lt), r / 1024, h / 1024, load }'
    last_time=$now
    last_ticks=$cpu
done
code=0
wait "$pid" || code=$?
cpu_total=$(awk -v c="$last_ticks" -v hz="$ticks" 'BEGIN { printf "%.1f", c / hz }')

# A write is owed every RATE ms between the first and the last one; those missing were skipped
# (the overload rule is the one thing that leaves a data change unwritten).
writes=$(sqlite3 "$database" 'SELECT COUNT(*) FROM t1')
span_ms=$(sqlite3 "$database" \
    "SELECT CAST(ROUND((julianday(MAX(stamp)) - julianday(MIN(stamp))) * 86400000) AS INTEGER) FROM t1")
span_ms=${span_ms:-0}
owed=$((writes > 0 ? span_ms / rate + 1 : 0))
skipped=$((owed > writes ? owed - writes : 0))
gaps=$(sqlite3 "$database" "SELECT COUNT(*) FROM (SELECT (julianday(stamp) - julianday(LAG(stamp)
    OVER (ORDER BY stamp))) * 86400000 AS gap FROM t1) WHERE gap > 1.5 * $rate")
rows=0
for ((t = 1; t <= tables; ++t)); do
    rows=$((rows + $(sqlite3 "$database" "SELECT COUNT(*) FROM t$t")))
done
reports=$(grep -c 'Schreibvorgänge ausgelassen' "$log" || true)
errors=$(grep -c $' \tFehler \t' "$log" || true)

echo "=== exit code $code, load after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "writes done:             $writes over $((span_ms / 1000)) s ($owed owed at one per $rate ms)"
echo "rows written:            $rows (all tables)"
awk -v s="$skipped" -v o="$owed" 'BEGIN {
    printf "writes skipped:          %d (%.2f %% of those owed)\n", s, o ? 100 * s / o : 0 }'
echo "gaps over 1.5 x rate:    $gaps"
echo "overload reports:        $reports (the log limits them to one a while)"
echo "CPU time:                ${cpu_total} s over ${duration} s (at the last sample)"
awk -v p="$peak_kb" -v f="$final_kb" -v n="$items" 'BEGIN {
    printf "RSS peak / final:        %.1f MB / %.1f MB\n", p / 1024, f / 1024
    printf "RSS per item (final):    %.0f bytes\n", f * 1024 / n }'
# Flat memory: the last sample against the one a quarter into the run (after the warm-up).
if ((${#samples[@]} >= 4)); then
    quarter=${samples[$((${#samples[@]} / 4))]}
    awk -v q="$quarter" -v f="$final_kb" 'BEGIN {
        printf "RSS growth after 1/4:    %+.1f MB\n", (f - q) / 1024 }'
fi
echo "events logged as errors: $errors (log: $log)"
exit "$code"
