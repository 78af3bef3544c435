#!/usr/bin/env bash
# Throughput and CPU time of skarvel against curl and lftp (both in active mode), side by
# side in one run, through the same vsftpd on 127.0.0.1, with the same files:
#   - one large file, uploaded and downloaded;
#   - many small files: an upload job of "*.dat" and a download job of "*.dat" against one
#     curl call and one lftp session that move the same files over one connection;
#   - beside them a plain file copy over loopback with large buffers (socket_throughput,
#     the fastest of three a round), the limit a transfer could reach on this machine.
#
#   bash bench/transfer_bench.sh [SKARVEL] [--size MIB] [--files N] [--file-kib KIB] [--rounds N]
#
# Defaults: 2048 MiB, 300 files of 16 KiB, 5 rounds. SKARVEL is the skarvel executable;
# without it the script builds (or brings up to date) one in Release in build-bench, or in
# $BUILD_DIR, where it always builds socket_throughput. Needs root (it makes a local FTP
# user), vsftpd, curl and lftp: it installs the Debian packages of those that are missing.
# Each round runs every workload with the three clients, who goes first turning round by
# round; the summary gives the medians of the rounds and of the ratios skarvel/curl and
# skarvel/lftp, each ratio taken within its round. Throughput is in MB/s (10^6 bytes per
# second of wall time, login included); CPU is the user+sys time of the client process.
# net_x leaves out of skarvel's time the 0.14 s of the job window's two timers (40 ms
# before the job starts, 100 ms before the window closes), which no transfer can shorten:
# some 6-9% of a 2 GiB transfer's time here, and most of many small files' difference.
# KEEP_WORK=1 keeps the scratch folder (with skarvel's transfer.log) for a look afterwards.
set -euo pipefail

bench_name=transfer_bench
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
size_mib=2048
files=300
file_kib=16
rounds=5
value_options=(--files=files --file-kib=file_kib)
parse_bench_args 23 "$@"

# The job window's start timer and close timer, in seconds.
readonly timers_s=0.14
install_missing vsftpd:/usr/sbin/vsftpd curl:curl lftp:lftp
require_root_and /usr/sbin/vsftpd curl lftp cmp diff
readonly peers=(curl lftp)

# ---- the programs: skarvel under test and the loopback limit ----
build_bench_programs socket_throughput
loopback=$build/bench/socket_throughput
[[ -x $loopback ]] || die "no socket_throughput at $loopback"

# ---- scratch space: /dev/shm when the files fit there, else /tmp ----
# Peak use: the source, one received or uploaded copy, the loopback's copy, and some slack.
make_scratch skarvel-bench $((size_mib * 3 + 256))
source "$repo/scripts/local_vsftpd.sh"
cleanup() {
  stop_vsftpd
  if [[ -n ${KEEP_WORK:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

# ---- the FTP user and vsftpd on a free port ----
ensure_ftp_user "$bench_user" "$bench_password"
# Uploads go to remote/up, away from the download sources, which share the local files' inodes.
mkdir -p "$work/remote/up/many" "$work/local/many" "$work/agent" "$work/received/many"
chown "$bench_user:" "$work/remote" "$work/remote/up" "$work/remote/up/many"

url() { echo "ftp://$bench_user:$bench_password@127.0.0.1:$vsftpd_port/$1"; }

same_file() { cmp -s "$1" "$2" || die "$2 differs from $1"; }
same_folder() { diff -rq "$1" "$2" >/dev/null || die "$2 differs from $1"; }

# The small files f001.dat ... as one curl URL or upload glob: f[001-300].dat.
many_glob() { printf 'f[%0*d-%d].dat' "${#files}" 1 "$files"; }

# One lftp session in active mode that runs the commands, one connection at a time.
lftp_run() {
  lftp -c "set ftp:passive-mode off; set net:connection-limit 1; set cmd:parallel 1; set xfer:clobber on;
    open -u $bench_user,$bench_password -p $vsftpd_port 127.0.0.1; $1"
}

# tool workload: runs one client; sets `seconds` and `cpu`. The large workloads move
# local/big.bin or remote/big.bin, the many-file ones local/many/*.dat or remote/many/*.dat.
run_client() {
  local tool=$1 workload=$2
  local big=$work/local/big.bin
  case "$tool/$workload" in
    skarvel/upload)
      write_job 1 "$big" /up
      measure "$work/agent/skarvel" "$work/agent/job.ini"
      same_file "$big" "$work/remote/up/big.bin" ;;
    curl/upload)
      measure curl -sS --fail -P 127.0.0.1 -T "$big" "$(url up/big.bin)"
      same_file "$big" "$work/remote/up/big.bin" ;;
    lftp/upload)
      measure lftp_run "put $big -o up/big.bin"
      same_file "$big" "$work/remote/up/big.bin" ;;
    skarvel/download)
      write_job 0 big.bin "$work/received"
      measure "$work/agent/skarvel" "$work/agent/job.ini"
      same_file "$big" "$work/received/big.bin" ;;
    curl/download)
      measure curl -sS --fail -P 127.0.0.1 -o "$work/received/big.bin" "$(url big.bin)"
      same_file "$big" "$work/received/big.bin" ;;
    lftp/download)
      measure lftp_run "get big.bin -o $work/received/big.bin"
      same_file "$big" "$work/received/big.bin" ;;
    skarvel/upload-many)
      write_job 1 "$work/local/many/*.dat" /up/many
      measure "$work/agent/skarvel" "$work/agent/job.ini"
      same_folder "$work/local/many" "$work/remote/up/many" ;;
    curl/upload-many)
      measure curl -sS --fail -P 127.0.0.1 -T "$work/local/many/$(many_glob)" "$(url up/many/)"
      same_folder "$work/local/many" "$work/remote/up/many" ;;
    lftp/upload-many)
      measure lftp_run "mput -O up/many $work/local/many/*.dat"
      same_folder "$work/local/many" "$work/remote/up/many" ;;
    skarvel/download-many)
      write_job 0 "/many/*.dat" "$work/received/many"
      measure "$work/agent/skarvel" "$work/agent/job.ini"
      same_folder "$work/local/many" "$work/received/many" ;;
    curl/download-many)
      measure curl -sS --fail -P 127.0.0.1 -o "$work/received/many/f#1.dat" "$(url "many/$(many_glob)")"
      same_folder "$work/local/many" "$work/received/many" ;;
    lftp/download-many)
      measure lftp_run "mget -O $work/received/many many/*.dat"
      same_folder "$work/local/many" "$work/received/many" ;;
  esac
  rm -f "$work/remote/up/big.bin" "$work/received/big.bin" "$work/remote/up/many/"* "$work/received/many/"*
}

# ---- the run ----
echo "preparing ${size_mib} MiB and $files files of $file_kib KiB of random data in $work"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/local/big.bin"
for ((n = 1; n <= files; n++)); do
  head -c "$((file_kib * 1024))" /dev/urandom >"$work/local/many/$(printf 'f%0*d.dat' "${#files}" "$n")"
done
echo x >"$work/local/tiny.bin"
# The download sources are the same files under the server's root (second names, no copies).
mkdir "$work/remote/many"
ln "$work/local/big.bin" "$work/local/tiny.bin" "$work/remote/"
ln "$work/local/many/"*.dat "$work/remote/many/"
# skarvel writes transfer.log and Remote.dir beside its executable: give it a folder of its own.
cp "$skarvel" "$work/agent/skarvel"
start_vsftpd "$work/remote" "$work" || die "no FTP server"
bytes=$((size_mib * 1024 * 1024))
echo "vsftpd pid $vsftpd_pid on 127.0.0.1:$vsftpd_port; skarvel: $skarvel"

# What a run costs whatever its size: start, login, commands, end.
fixed=()
for tool in skarvel "${peers[@]}"; do
  write_job 0 tiny.bin "$work/received"
  case $tool in
    skarvel) measure "$work/agent/skarvel" "$work/agent/job.ini" ;;
    curl) measure curl -sS --fail -P 127.0.0.1 -o "$work/received/tiny.bin" "$(url tiny.bin)" ;;
    lftp) measure lftp_run "get tiny.bin -o $work/received/tiny.bin" ;;
  esac
  same_file "$work/local/tiny.bin" "$work/received/tiny.bin"
  rm -f "$work/received/tiny.bin"
  fixed+=("$tool ${seconds}s")
done

# One line per run: workload tool MB/s cpu_s wall_s ("loopback" lines: MB/s cpu_s wall_s).
results=$work/results.txt
: >"$results"
printf '%-5s %-14s %-8s %9s %8s %8s\n' round workload tool MB/s wall_s cpu_s
for ((round = 1; round <= rounds; round++)); do
  # The limit copies the large file into a file in the scratch space, as a download does;
  # the fastest of three copies, as a limit is what can be reached.
  best=""
  for _ in 1 2 3; do
    "$loopback" "$work/local/big.bin" "$work/received/loopback.bin" >"$work/loopback.out" ||
      die "socket_throughput failed"
    rm -f "$work/received/loopback.bin"
    read -r seconds cpu < <(sed -n 's/.* in \([0-9.]*\) s: .*CPU \([0-9.]*\) s .*/\1 \2/p' "$work/loopback.out")
    [[ -n ${cpu:-} ]] || die "unexpected output of socket_throughput: $(cat "$work/loopback.out")"
    if [[ -z $best ]] || awk -v a="$seconds" -v b="${best% *}" 'BEGIN { exit !(a < b) }'; then best="$seconds $cpu"; fi
  done
  read -r seconds cpu <<<"$best"
  mbps=$(mbps_of "$bytes" "$seconds")
  printf '%-5s %-14s %-8s %9s %8s %8s\n' "$round" loopback socket "$mbps" "$seconds" "$cpu"
  echo "loopback socket $mbps $cpu $seconds" >>"$results"
  # skarvel curl lftp, then curl lftp skarvel, then lftp skarvel curl, ...
  tools=(skarvel "${peers[@]}")
  shift_by=$(((round - 1) % 3))
  order="${tools[*]:shift_by} ${tools[*]:0:shift_by}"
  for workload in upload download upload-many download-many; do
    case $workload in *-many) moved=$((files * file_kib * 1024)) ;; *) moved=$bytes ;; esac
    for tool in $order; do
      run_client "$tool" "$workload"
      mbps=$(mbps_of "$moved" "$seconds")
      printf '%-5s %-14s %-8s %9s %8s %8s\n' "$round" "$workload" "$tool" "$mbps" "$seconds" "$cpu"
      echo "$workload $tool $mbps $cpu $seconds" >>"$results"
    done
  done
done

# A peer's time over skarvel's time without the two timers, round by round.
net_ratios_of() {  # workload peer
  paste <(column_of "$1" skarvel 5) <(column_of "$1" "$2" 5) |
    awk -v t="$timers_s" '{ print ($1 > t ? $2 / ($1 - t) : 0) }'
}
loopback_mbps=$(column_of loopback socket 3 | median)
share_of_loopback() { awk -v a="$1" -v b="$loopback_mbps" 'BEGIN { printf "%.0f%%", (b > 0 ? 100 * a / b : 0) }'; }

echo
echo "summary (median of $rounds round(s), vsftpd on 127.0.0.1, active mode)"
echo "loopback limit, the fastest of 3 plain copies of ${size_mib} MiB over one TCP connection into a file: ${loopback_mbps} MB/s," \
  "CPU of its receiving end $(column_of loopback socket 4 | median) s"
echo
echo "one file of ${size_mib} MiB: MB/s and CPU s of each client, each one's share of the loopback limit"
printf '%-10s %-8s %9s %8s %12s\n' workload client MB/s cpu_s of_loopback
for workload in upload download; do
  for tool in skarvel "${peers[@]}"; do
    mbps=$(column_of "$workload" "$tool" 3 | median)
    printf '%-10s %-8s %9.1f %8.3f %12s\n' "$workload" "$tool" "$mbps" "$(column_of "$workload" "$tool" 4 | median)" \
      "$(share_of_loopback "$mbps")"
  done
done
echo
echo "skarvel against each peer (medians of the ratios within a round)"
printf '%-14s %-6s %8s %8s %8s\n' workload peer speed_x net_x cpu_x
for workload in upload download; do
  for peer in "${peers[@]}"; do
    printf '%-14s %-6s %8.2f %8.2f %8.2f\n' "$workload" "$peer" \
      "$(ratios_of "$workload" 3 skarvel "$peer" | median)" "$(net_ratios_of "$workload" "$peer" | median)" \
      "$(ratios_of "$workload" 4 skarvel "$peer" | median)"
  done
done
echo
echo "$files files of $file_kib KiB (skarvel: one job of \"*.dat\"; curl: one call with $files URLs; lftp: one mput or mget)"
printf '%-14s %-6s %10s %10s %10s %10s %8s %8s %8s\n' workload peer skarvel_s peer_s sk_ms/file pe_ms/file speed_x net_x cpu_x
for workload in upload-many download-many; do
  skarvel_s=$(column_of "$workload" skarvel 5 | median)
  for peer in "${peers[@]}"; do
    peer_s=$(column_of "$workload" "$peer" 5 | median)
    printf '%-14s %-6s %10.3f %10.3f %10.2f %10.2f %8.2f %8.2f %8.2f\n' "$workload" "$peer" "$skarvel_s" "$peer_s" \
      "$(awk -v s="$skarvel_s" -v t="$timers_s" -v n="$files" 'BEGIN { print 1000 * (s - t) / n }')" \
      "$(awk -v s="$peer_s" -v n="$files" 'BEGIN { print 1000 * s / n }')" \
      "$(ratios_of "$workload" 3 skarvel "$peer" | median)" "$(net_ratios_of "$workload" "$peer" | median)" \
      "$(ratios_of "$workload" 4 skarvel "$peer" | median)"
  done
done
echo
echo "fixed cost of one run (a 2-byte download): ${fixed[*]}"
echo "speed_x = skarvel/peer throughput (>= 1: skarvel as fast); cpu_x = skarvel/peer CPU time (<= 1: no more CPU);"
echo "net_x = peer's time / (skarvel's time - ${timers_s} s of the window's timers) (>= 1: skarvel's transfers at the peer's pace);"
echo "sk_ms/file is net of the timers; of_loopback = a client's throughput against the loopback limit"
