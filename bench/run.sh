#!/usr/bin/env bash
# The benchmark: qvtrace against the tools a user would pick instead, measured side by
# side in one run on the same traffic. The relay runs against socat, the replay against
# tshark and tcpdump (reading a pcap of the same bytes as the capture file), the JSON
# Lines of -j against the text and against tshark -T ek, the pcapng export of -W against
# the text, and tshark with the dissector for Wireshark against tshark without it. Each
# case runs RUNS times, its peers interleaved with it; each figure is the median with the
# range of the runs, each ratio compares the medians. Every relayed byte is checked at
# both ends (qvbench). It is a benchmark, not a test: nothing here fails on a figure.
#
#   bench/run.sh [RUNS]      (default 5)
#
# QVTRACE=path measures that build of qvtrace instead of this tree's, against the same
# peers and traffic: two runs give a before and an after.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}

missing=()
for tool in socat tshark tcpdump python3 curl; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/time ] || missing+=(time)
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" = 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y "${missing[@]}" >/dev/null
    else
        echo "missing: ${missing[*]}; install them with:" >&2
        echo "  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
fi

cmake --preset release >/dev/null
cmake --build --preset release -j 6 --target qvtrace qvpeersim qvbench dissector >/dev/null
work=build/bench
mkdir -p "$work"
qvtrace=${QVTRACE:-$PWD/build/qvtrace}
dissector=$PWD/build/quorvane.lua
qvbench=$PWD/$work/qvbench

# Rounds of each kind of traffic: a bulk round is 28.7 KB, a small round 2400 packets.
relay_bulk=4000
relay_small=200
relay_ping=5000
replay_bulk=7000    # about 200 MB
replay_small=830    # about 2 million packets

relayer=""
trap '[ -n "$relayer" ] && kill "$relayer" 2>/dev/null; wait 2>/dev/null || true' EXIT

declare -A figures  # "case|tool" -> the runs' figures, blank-separated

note() {
    figures["$1|$2"]+="$3 "
}

# One relayed run: relay KIND ROUNDS TOOL [options of the tool]; prints qvbench's figure.
relay() {
    local kind=$1 rounds=$2 tool=$3
    shift 3
    local server_port listen_port
    server_port=$(build/qvpeersim -F)
    listen_port=$(build/qvpeersim -F)
    if [ "$tool" = socat ]; then
        socat "$@" TCP-LISTEN:"$listen_port",reuseaddr,nodelay \
            TCP:127.0.0.1:"$server_port",nodelay &
    else
        "$qvtrace" -1 "$@" -l "$listen_port" 127.0.0.1 "$server_port" >/dev/null &
    fi
    relayer=$!
    local figure
    figure=$(timeout 120 "$qvbench" run "$kind" "$rounds" "$server_port" "$listen_port")
    wait "$relayer"
    relayer=""
    echo "$figure"
}

# A relayed run of qvtrace with a scraper fetching http://127.0.0.1:P/metrics every 100 ms:
# relayScraped KIND ROUNDS SERVED; with SERVED 1 qvtrace serves them there (-M), with 0
# nobody does, so that both runs share the scraper's own load on the machine. Prints
# qvbench's figure (the median and p99 for ping).
relayScraped() {
    local kind=$1 rounds=$2 served=$3 metrics_port scraper figure
    metrics_port=$(build/qvpeersim -F)
    (while :; do
        curl -s -o /dev/null "http://127.0.0.1:$metrics_port/metrics" || true
        sleep 0.1
    done) >/dev/null 2>&1 &
    scraper=$!
    if [ "$served" = 1 ]; then
        figure=$(relay "$kind" "$rounds" qvtrace -M "127.0.0.1:$metrics_port")
    else
        figure=$(relay "$kind" "$rounds" qvtrace)
    fi
    kill "$scraper" 2>/dev/null || true
    wait "$scraper" 2>/dev/null || true
    echo "$figure"
}

# Seconds that one command takes, its output going to /dev/null.
seconds() {
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    awk -v ns=$((end - start)) 'BEGIN { printf "%.3f\n", ns / 1e9 }'
}

# Peak resident memory (KB) of a relay through which ROUNDS bulk rounds pass.
peak() {
    local rounds=$1 tool=$2
    local server_port listen_port
    server_port=$(build/qvpeersim -F)
    listen_port=$(build/qvpeersim -F)
    if [ "$tool" = socat ]; then
        /usr/bin/time -f %M -o "$work/rss" socat TCP-LISTEN:"$listen_port",reuseaddr,nodelay \
            TCP:127.0.0.1:"$server_port",nodelay &
    else
        /usr/bin/time -f %M -o "$work/rss" "$qvtrace" -1 -l "$listen_port" 127.0.0.1 \
            "$server_port" >/dev/null &
    fi
    relayer=$!
    timeout 300 "$qvbench" run bulk "$rounds" "$server_port" "$listen_port" >/dev/null
    wait "$relayer"
    relayer=""
    cat "$work/rss"
}

echo "generating the captures and their pcaps..."
"$qvbench" files bulk "$replay_bulk" "$work/bulk.cap" "$work/bulk.pcap" | sed 's/^/  bulk: /'
"$qvbench" files small "$replay_small" "$work/small.cap" "$work/small.pcap" | sed 's/^/  small: /'

for run in $(seq 1 "$runs"); do
    echo "run $run of $runs..."
    # Alternate which tool goes first, so that neither always meets a warmer machine.
    if [ $((run % 2)) = 1 ]; then order="qvtrace socat"; else order="socat qvtrace"; fi
    for tool in $order; do
        note bulk "$tool" "$(relay bulk $relay_bulk "$tool")"
        note small "$tool" "$(relay small $relay_small "$tool")"
        read -r median p99 <<<"$(relay ping $relay_ping "$tool")"
        note ping "$tool" "$median"
        note ping99 "$tool" "$p99"
        # The same build decoding without printing, so that the cost of printing shows.
        if [ "$tool" = qvtrace ]; then
            note bulk "qvtrace -q" "$(relay bulk $relay_bulk qvtrace -q)"
            note small "qvtrace -q" "$(relay small $relay_small qvtrace -q)"
            # The same build serving its metrics to a scrape every 100 ms, against itself
            # with the same scraper finding no server.
            for served in 1 0; do
                name="qvtrace, unserved scrapes"
                [ "$served" = 1 ] && name="qvtrace -M"
                note bulk "$name" "$(relayScraped bulk $relay_bulk $served)"
                note small "$name" "$(relayScraped small $relay_small $served)"
                read -r median p99 <<<"$(relayScraped ping $relay_ping $served)"
                note ping "$name" "$median"
            done
        fi
    done
    capture=$work/relay.cap
    note capture qvtrace "$(relay bulk $relay_bulk qvtrace -o "$capture")"
    rm -f "$capture"*
    # socat keeping a copy of both directions, receiving at most 1600 bytes as qvtrace does.
    note capture "socat -b 1600 -r -R" "$(relay bulk $relay_bulk socat -b 1600 \
        -r "$work/socat.in" -R "$work/socat.out")"
    rm -f "$work/socat.in" "$work/socat.out"

    # Each capture file, its pcap of the same bytes with tshark, and that pcap decoded by
    # qvtrace: the replay's figures are the peers of the pcap's.
    for kind in bulk small; do
        t=$(seconds "$qvtrace" -p a -x -i "$work/$kind.cap")
        note "replay$kind" qvtrace "$t"
        note "pcap$kind" "capture file" "$t"
        t=$(seconds tshark -n -x -r "$work/$kind.pcap")
        note "replay$kind" tshark "$t"
        note "pcap$kind" tshark "$t"
        note "pcap$kind" qvtrace "$(seconds "$qvtrace" -p a -x -i "$work/$kind.pcap")"
    done
    note replaysmall tcpdump "$(seconds tcpdump -n -X -r "$work/small.pcap")"
    # JSON Lines against the text of the same selection, and against tshark's JSON.
    note replayjson qvtrace "$(seconds "$qvtrace" -p a -j -i "$work/bulk.cap")"
    note replayjson text "$(seconds "$qvtrace" -p a -i "$work/bulk.cap")"
    note replayjson tshark "$(seconds tshark -T ek -r "$work/bulk.pcap")"
    # tshark with the dissector built here, against the same tshark with it turned off.
    note dissector "tshark + dissector" "$(seconds tshark -X lua_script:"$dissector" \
        -r "$work/bulk.pcap")"
    note dissector "tshark, dissector off" "$(seconds tshark -X lua_script:"$dissector" \
        --disable-protocol quorvane -r "$work/bulk.pcap")"
    # The pcapng export of everything, against the text of -p a.
    note replaypcapng qvtrace "$(seconds "$qvtrace" -i "$work/bulk.cap" -W "$work/bulk.pcapng")"
    note replaypcapng text "$(seconds "$qvtrace" -p a -i "$work/bulk.cap")"
    rm -f "$work/bulk.pcapng"
done
# Memory against the conversations open at once in a packet capture.
python3 bench/conversations.py 1 20 "$work/one.pcap"
python3 bench/conversations.py 1000 20 "$work/many.pcap"
rssOf() { /usr/bin/time -f %M "$qvtrace" -v -p a -x -i "$1" 2>&1 >/dev/null | tail -1; }
note conv1 qvtrace "$(rssOf "$work/one.pcap")"
note conv1000 qvtrace "$(rssOf "$work/many.pcap")"
note rss1mb qvtrace "$(peak 35 qvtrace)"
note rss1gb qvtrace "$(peak 35000 qvtrace)"
note rss1gb socat "$(peak 35000 socat)"

# "median (min-max)" of a case's figures, and the median alone.
summary() {
    tr ' ' '\n' <<<"${figures[$1]}" | grep . | sort -g |
        awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
               printf "%s %g (%g-%g)\n", m, m, v[1], v[NR] }'
}
median() { summary "$1" | cut -d' ' -f1; }
shown() { summary "$1" | cut -d' ' -f2-; }

# row WORK UNIT CASE PEER GOAL HOW [TOOL]: HOW is "higher" (ratio qvtrace/peer) or "lower"
# (ratio peer/qvtrace, "x faster"), or "rtt" (ratio qvtrace/peer, lower is better); TOOL
# is the figures' own tool, qvtrace unless given.
row() {
    local work=$1 unit=$2 case=$3 peer=$4 goal=$5 how=$6 tool=${7:-qvtrace}
    local q p ratio
    q=$(median "$case|$tool")
    p=$(median "$case|$peer")
    case $how in
        higher | rtt) ratio=$(awk -v a="$q" -v b="$p" 'BEGIN { printf "%.2f", a / b }') ;;
        lower) ratio=$(awk -v a="$q" -v b="$p" 'BEGIN { printf "%.2f", b / a }') ;;
    esac
    printf '| %s | %s %s | %s %s %s | %s x | %s |\n' "$work" "$(shown "$case|$tool")" "$unit" \
        "$peer" "$(shown "$case|$peer")" "$unit" "$ratio" "$goal"
}

echo
echo "$(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "medians of $runs runs (range)"
echo "| work | qvtrace | peer | ratio | goal |"
echo "|---|---|---|---|---|"
row "relay, bulk both ways" MB/s bulk socat ">= 1.0" higher
row "relay, bulk both ways, -q" MB/s bulk socat "-" higher "qvtrace -q"
row "relay, bulk both ways, against -q" MB/s bulk "qvtrace -q" ">= 0.97" higher
row "relay, small packets" packets/s small socat ">= 1.0" higher
row "relay, small packets, -q" packets/s small socat "-" higher "qvtrace -q"
row "relay, ping-pong round trip, median" us ping socat "<= 1.0" rtt
row "relay, ping-pong round trip, p99" us ping99 socat "<= 1.0" rtt
row "relay, bulk both ways, -M scraped every 100 ms, against without" MB/s bulk \
    "qvtrace, unserved scrapes" ">= 0.98" higher "qvtrace -M"
row "relay, small packets, -M scraped every 100 ms, against without" packets/s small \
    "qvtrace, unserved scrapes" ">= 0.98" higher "qvtrace -M"
row "relay, round trip median, -M scraped every 100 ms, against without" us ping \
    "qvtrace, unserved scrapes" "<= 1.02" rtt "qvtrace -M"
row "relay with -o, bulk" MB/s capture "socat -b 1600 -r -R" ">= 1.0" higher
row "replay -p a -x of bulk (200 MB)" s replaybulk tshark ">= 10 faster" lower
row "replay -p a -x of small (2 M packets)" s replaysmall tshark ">= 15 faster" lower
row "replay -p a -x of small (2 M packets)" s replaysmall tcpdump ">= 15 faster" lower
row "replay -p a -j of bulk, against -p a text" s replayjson text ">= 0.7" lower
row "replay -p a -j of bulk (200 MB)" s replayjson tshark ">= 10 faster" lower
row "replay -W of bulk, against -p a text" s replaypcapng text ">= 1.0" lower
row "decode -p a -x of the bulk pcap, against its capture file" s pcapbulk "capture file" ">= 0.7" lower
row "decode -p a -x of the bulk pcap" s pcapbulk tshark ">= 10 faster" lower
row "decode -p a -x of the small pcap, against its capture file" s pcapsmall "capture file" ">= 0.7" lower
row "decode -p a -x of the small pcap" s pcapsmall tshark ">= 10 faster" lower
row "tshark on the bulk pcap with the dissector, against without it" s dissector \
    "tshark, dissector off" "<= 2.0" rtt "tshark + dissector"
printf '| peak RSS decoding a packet capture | %s KB with 1 conversation open | %s KB with 1000 open | %s KB each | - |\n' \
    "$(median "conv1|qvtrace")" "$(median "conv1000|qvtrace")" \
    "$(awk -v a="$(median "conv1000|qvtrace")" -v b="$(median "conv1|qvtrace")" 'BEGIN { printf "%.0f", (a - b) / 999 }')"
printf '| peak RSS of the relay | %s KB after 1 MB, %s KB after 1 GB | socat %s KB after 1 GB | %s x | < 4 MB |\n' \
    "$(median "rss1mb|qvtrace")" "$(median "rss1gb|qvtrace")" "$(median "rss1gb|socat")" \
    "$(awk -v a="$(median "rss1gb|qvtrace")" -v b="$(median "rss1gb|socat")" 'BEGIN { printf "%.2f", a / b }')"
