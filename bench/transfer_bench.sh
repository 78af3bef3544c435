#!/usr/bin/env bash
# Throughput and CPU time of skarvel against curl (active mode), side by side in one run:
# both upload and download the same large file through the same vsftpd on 127.0.0.1.
#
#   bash bench/transfer_bench.sh [SKARVEL] [--size MIB] [--rounds N]
#
# SKARVEL is the skarvel executable; without it the script builds (or brings up to date)
# one in Release in build-bench, or in $BUILD_DIR. Needs root (it makes a local FTP user),
# vsftpd and curl. Each round runs skarvel and curl in both directions, alternating who
# goes first; the summary gives the medians of the rounds and of the ratios skarvel/curl.
# Throughput is in MB/s (10^6 bytes per second of wall time, login included); CPU is the
# user+sys time of the client process. KEEP_WORK=1 keeps the scratch folder (with
# skarvel's transfer.log) for a look afterwards.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
size_mib=1024
rounds=1
skarvel=""
while (($#)); do
  case "$1" in
    --size) size_mib=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    *) skarvel=$1; shift ;;
  esac
done

readonly bench_user=skarvelbench bench_password=skarvel-bench-pw
die() { echo "transfer_bench: $*" >&2; exit 1; }
[[ $(id -u) == 0 ]] || die "run as root (it makes the local FTP user $bench_user)"
for program in /usr/sbin/vsftpd curl cmp; do
  command -v "$program" >/dev/null || die "$program is missing"
done

# ---- the client under test ----
if [[ -z $skarvel ]]; then
  build=${BUILD_DIR:-$repo/build-bench}
  skarvel=$build/skarvel
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$(nproc)" --target skarvel >/dev/null
fi
[[ -x $skarvel ]] || die "no skarvel executable at $skarvel"

# ---- scratch space: /dev/shm when the files fit there, else /tmp ----
# Peak use: the source, one received copy and some slack.
need_kib=$(( (size_mib * 2 + 256) * 1024 ))
base=/tmp
if [[ -d /dev/shm ]] && (( $(df -Pk /dev/shm | awk 'NR==2 {print $4}') > need_kib )); then base=/dev/shm; fi
work=$(mktemp -d "$base/skarvel-bench.XXXXXX")
chmod 755 "$work"
source "$repo/scripts/local_vsftpd.sh"
cleanup() {
  stop_vsftpd
  if [[ -n ${KEEP_WORK:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- the FTP user and vsftpd on a free port ----
ensure_ftp_user "$bench_user" "$bench_password"
# Uploads go to remote/up, away from the download sources, which share the local files' inodes.
mkdir -p "$work/remote/up" "$work/local" "$work/agent" "$work/received"
chown "$bench_user:" "$work/remote" "$work/remote/up"

# ---- measuring one client run ----
# Runs the command in a subshell whose `times` gives the CPU time of its children, that
# is of the client alone; sets `seconds` (wall) and `cpu` (user+sys).
measure() {
  local start end
  start=$EPOCHREALTIME
  cpu=$( ( "$@" >"$work/client.out" 2>&1 || exit 1; times ) |
         awk 'NR==2 { split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1]*60 + u[2] + s[1]*60 + s[2] }')
  end=$EPOCHREALTIME
  [[ -n $cpu ]] || die "failed: $* ($(cat "$work/client.out"))"
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
}

url() { echo "ftp://$bench_user:$bench_password@127.0.0.1:$vsftpd_port/$1"; }

write_job() {  # type file dest
  cat >"$work/agent/job.ini" <<EOF
[FTP]
Name=bench
Host=127.0.0.1
Port=$vsftpd_port
UserID=$bench_user
Password=$bench_password

[Files]
Type=$1
Num=1
File1=$2
Dest1=$3
TransType1=0
EOF
}

same_file() { cmp -s "$1" "$2" || die "$2 differs from $1"; }

run_client() {  # tool direction name: uploads local/NAME or downloads remote/NAME; sets `seconds` and `cpu`
  local tool=$1 direction=$2 name=$3
  local source=$work/local/$name
  case "$tool/$direction" in
    skarvel/upload)
      write_job 1 "$source" /up
      measure "$work/agent/skarvel" "$work/agent/job.ini"
      same_file "$source" "$work/remote/up/$name" ;;
    curl/upload)
      measure curl -sS --fail -P 127.0.0.1 -T "$source" "$(url "up/$name")"
      same_file "$source" "$work/remote/up/$name" ;;
    skarvel/download)
      write_job 0 "$name" "$work/received"
      measure "$work/agent/skarvel" "$work/agent/job.ini"
      same_file "$source" "$work/received/$name" ;;
    curl/download)
      measure curl -sS --fail -P 127.0.0.1 -o "$work/received/$name" "$(url "$name")"
      same_file "$source" "$work/received/$name" ;;
  esac
  rm -f "$work/remote/up/$name" "$work/received/$name"
}

# ---- the run ----
echo "preparing ${size_mib} MiB of random data in $work"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/local/big.bin"
echo x >"$work/local/tiny.bin"
# The download sources are the same files under the server's root (second names, no copies).
ln "$work/local/big.bin" "$work/local/tiny.bin" "$work/remote/"
# skarvel writes transfer.log and Remote.dir beside its executable: give it a folder of its own.
cp "$skarvel" "$work/agent/skarvel"
start_vsftpd "$work/remote" "$work" || die "no FTP server"
bytes=$((size_mib * 1024 * 1024))
echo "vsftpd pid $vsftpd_pid on 127.0.0.1:$vsftpd_port; skarvel: $skarvel"

# What a run costs whatever its size: start, login, commands, end.
fixed=()
for tool in skarvel curl; do
  run_client "$tool" download tiny.bin
  fixed+=("$tool ${seconds}s")
done

results=$work/results.txt
: >"$results"
printf '%-5s %-8s %-8s %9s %8s %8s\n' round dir tool MB/s wall_s cpu_s
for ((round = 1; round <= rounds; round++)); do
  for direction in upload download; do
    if ((round % 2)); then order="skarvel curl"; else order="curl skarvel"; fi
    for tool in $order; do
      run_client "$tool" "$direction" big.bin
      mbps=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { printf "%.1f", b / s / 1e6 }')
      printf '%-5s %-8s %-8s %9s %8s %8s\n' "$round" "$direction" "$tool" "$mbps" "$seconds" "$cpu"
      echo "$direction $tool $mbps $cpu" >>"$results"
    done
  done
done

# The median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
column_of() {  # direction tool column
  awk -v d="$1" -v t="$2" -v c="$3" '$1 == d && $2 == t { print $c }' "$results"
}
# skarvel/curl of one column, round by round: the two ran back to back, so a round's
# ratio is less disturbed by the machine's other load than a ratio of medians.
ratios_of() {  # direction column
  paste <(column_of "$1" skarvel "$2") <(column_of "$1" curl "$2") | awk '{ print ($2 > 0 ? $1 / $2 : 0) }'
}

echo
echo "summary (median of $rounds round(s), ${size_mib} MiB, vsftpd on 127.0.0.1, active mode)"
printf '%-8s %12s %12s %12s %12s %10s %10s\n' dir skarvel_MB/s curl_MB/s skarvel_cpu curl_cpu speed_x cpu_x
for direction in upload download; do
  printf '%-8s %12.1f %12.1f %12.3f %12.3f %10.2f %10.2f\n' "$direction" \
    "$(column_of "$direction" skarvel 3 | median)" "$(column_of "$direction" curl 3 | median)" \
    "$(column_of "$direction" skarvel 4 | median)" "$(column_of "$direction" curl 4 | median)" \
    "$(ratios_of "$direction" 3 | median)" "$(ratios_of "$direction" 4 | median)"
done
echo "fixed cost of one run (a 2-byte download, included above): ${fixed[*]}"
echo "speed_x = skarvel/curl throughput (>= 1: skarvel as fast); cpu_x = skarvel/curl CPU time (<= 1: no more CPU)"
