#!/usr/bin/env bash
# Throughput and CPU time of skarvel against curl (active mode), side by side in one run:
# both upload and download the same large file through the same vsftpd on 127.0.0.1.
#
#   bash bench/transfer_bench.sh [SKARVEL] [--size MIB] [--rounds N]
#
# SKARVEL is the skarvel executable; without it the script builds one in Release in
# build-bench (or $BUILD_DIR) when it is missing. Needs root (it makes a local FTP user),
# vsftpd and curl. Each round runs skarvel and curl in both directions, alternating who
# goes first; the summary gives the median of the rounds and the ratios skarvel/curl.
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
  if [[ ! -x $skarvel ]]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"$(nproc)" --target skarvel >/dev/null
  fi
fi
[[ -x $skarvel ]] || die "no skarvel executable at $skarvel"

# ---- scratch space: /dev/shm when the files fit there, else /tmp ----
# Peak use: the source, one received copy and some slack.
need_kib=$(( (size_mib * 2 + 256) * 1024 ))
base=/tmp
if [[ -d /dev/shm ]] && (( $(df -Pk /dev/shm | awk 'NR==2 {print $4}') > need_kib )); then base=/dev/shm; fi
work=$(mktemp -d "$base/skarvel-bench.XXXXXX")
chmod 755 "$work"
server_pid=""
cleanup() {
  if [[ -n $server_pid ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [[ -n ${KEEP_WORK:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- the FTP user and vsftpd on a free port ----
if ! id "$bench_user" >/dev/null 2>&1; then
  useradd -M -d /tmp -s /bin/bash "$bench_user"
fi
# Few hashing rounds keep each login fast.
echo "$bench_user:$bench_password" | chpasswd -c SHA512 -s 1000
mkdir -p /var/run/vsftpd/empty "$work/remote" "$work/local" "$work/agent" "$work/received"
chown "$bench_user:" "$work/remote"

greets() {  # port: does an FTP server answer there with 220?
  local line
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  read -r -t 2 line <&3 || true
  exec 3<&-
  [[ $line == 220* ]]
}

start_server() {
  local attempt port
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$(( 20000 + RANDOM % 40000 ))
    cat >"$work/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$work/remote
pam_service_name=vsftpd
secure_chroot_dir=/var/run/vsftpd/empty
connect_from_port_20=NO
port_enable=YES
pasv_enable=NO
seccomp_sandbox=NO
EOF
    /usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vsftpd.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 50); do
      kill -0 "$server_pid" 2>/dev/null || break
      if greets "$port" 2>/dev/null; then server_port=$port; return 0; fi
      sleep 0.05
    done
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  done
  die "vsftpd did not start: $(cat "$work/vsftpd.log")"
}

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

url() { echo "ftp://$bench_user:$bench_password@127.0.0.1:$server_port/$1"; }

write_job() {  # type file dest
  cat >"$work/agent/job.ini" <<EOF
[FTP]
Name=bench
Host=127.0.0.1
Port=$server_port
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

run_client() {  # tool direction: sets `seconds` and `cpu`
  local tool=$1 direction=$2
  case "$tool/$direction" in
    skarvel/upload)
      write_job 1 "$work/local/source.bin" /
      measure "$work/agent/skarvel" "$work/agent/job.ini"
      same_file "$work/local/source.bin" "$work/remote/source.bin"
      rm -f "$work/remote/source.bin" ;;
    curl/upload)
      measure curl -sS --fail -P 127.0.0.1 -T "$work/local/source.bin" "$(url curl-up.bin)"
      same_file "$work/local/source.bin" "$work/remote/curl-up.bin"
      rm -f "$work/remote/curl-up.bin" ;;
    skarvel/download)
      write_job 0 download.bin "$work/received"
      measure "$work/agent/skarvel" "$work/agent/job.ini"
      same_file "$work/local/source.bin" "$work/received/download.bin"
      rm -f "$work/received/download.bin" ;;
    curl/download)
      measure curl -sS --fail -P 127.0.0.1 -o "$work/received/curl.bin" "$(url download.bin)"
      same_file "$work/local/source.bin" "$work/received/curl.bin"
      rm -f "$work/received/curl.bin" ;;
  esac
}

# ---- the run ----
echo "preparing ${size_mib} MiB of random data in $work"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/local/source.bin"
# The download source is the same file under the server's root (a second name, no copy).
ln "$work/local/source.bin" "$work/remote/download.bin"
# skarvel writes transfer.log and Remote.dir beside its executable: give it a folder of its own.
cp "$skarvel" "$work/agent/skarvel"
start_server
bytes=$((size_mib * 1024 * 1024))
echo "vsftpd pid $server_pid on 127.0.0.1:$server_port; skarvel: $skarvel"

results=$work/results.txt
: >"$results"
printf '%-5s %-8s %-8s %9s %8s %8s\n' round dir tool MB/s wall_s cpu_s
for ((round = 1; round <= rounds; round++)); do
  for direction in upload download; do
    if ((round % 2)); then order="skarvel curl"; else order="curl skarvel"; fi
    for tool in $order; do
      run_client "$tool" "$direction"
      mbps=$(awk -v b="$bytes" -v s="$seconds" 'BEGIN { printf "%.1f", b / s / 1e6 }')
      printf '%-5s %-8s %-8s %9s %8s %8s\n' "$round" "$direction" "$tool" "$mbps" "$seconds" "$cpu"
      echo "$direction $tool $mbps $cpu" >>"$results"
    done
  done
done

median() {  # direction tool column
  awk -v d="$1" -v t="$2" -v c="$3" '$1 == d && $2 == t { print $c }' "$results" | sort -g |
    awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo
echo "summary (median of $rounds round(s), ${size_mib} MiB, vsftpd on 127.0.0.1, active mode)"
printf '%-8s %12s %12s %12s %12s %10s %10s\n' dir skarvel_MB/s curl_MB/s skarvel_cpu curl_cpu speed_x cpu_x
for direction in upload download; do
  sm=$(median "$direction" skarvel 3); cm=$(median "$direction" curl 3)
  sc=$(median "$direction" skarvel 4); cc=$(median "$direction" curl 4)
  awk -v d="$direction" -v sm="$sm" -v cm="$cm" -v sc="$sc" -v cc="$cc" 'BEGIN {
    printf "%-8s %12.1f %12.1f %12.3f %12.3f %10.2f %10.2f\n", d, sm, cm, sc, cc, sm / cm, (cc > 0 ? sc / cc : 0) }'
done
echo "speed_x = skarvel/curl throughput (>= 1: skarvel as fast); cpu_x = skarvel/curl CPU time (<= 1: no more CPU)"
