#!/usr/bin/env bash
# Throughput of skarvel with its window on a screen (Xvfb with icewm) beside the same run
# without a screen (the headless display), side by side in one run: both upload and
# download the same large file through the same vsftpd on 127.0.0.1.
#
#   bash bench/screen_bench.sh [SKARVEL] [--size MIB] [--rounds N]
#
# SKARVEL is the skarvel executable; without it the script builds (or brings up to date)
# one in Release in build-bench, or in $BUILD_DIR. Needs root (it makes a local FTP user),
# vsftpd, Xvfb, icewm, xdotool and x11-utils. Each round runs both in both directions,
# alternating which goes first; the summary gives the medians of the rounds and of the
# ratios screen/headless. Throughput is in MB/s (10^6 bytes per second of wall time, start
# and login included); CPU is the user+sys time of the skarvel process.
set -euo pipefail

bench_name=screen_bench
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
size_mib=512
rounds=3
parse_bench_args 13 "$@"

require_root_and /usr/sbin/vsftpd Xvfb icewm xdotool xdpyinfo cmp
build_bench_programs
make_scratch skarvel-screen-bench $((size_mib * 2 + 256))
source "$repo/scripts/local_vsftpd.sh"
source "$repo/scripts/local_screen.sh"
cleanup() {
  stop_vsftpd
  stop_screen
  rm -rf "$work"
}
trap cleanup EXIT

ensure_ftp_user "$bench_user" "$bench_password"
mkdir -p "$work/remote/up" "$work/local" "$work/agent" "$work/received" "$work/screen"
chown "$bench_user:" "$work/remote" "$work/remote/up"
echo "preparing ${size_mib} MiB of random data in $work"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/local/big.bin"
ln "$work/local/big.bin" "$work/remote/"
cp "$skarvel" "$work/agent/skarvel"
cp "$(dirname "$skarvel")/libskarvel-screen.so" "$work/agent/"  # where the program looks for it
start_vsftpd "$work/remote" "$work" || die "no FTP server"
start_screen "$work/screen" || die "no screen"
bytes=$((size_mib * 1024 * 1024))
echo "vsftpd on 127.0.0.1:$vsftpd_port; screen $screen_display; skarvel: $skarvel"

# Runs skarvel on the screen or without one; sets `seconds` (wall) and `cpu` (user+sys).
run_skarvel() {  # display direction
  local environment=(PATH=/usr/bin:/bin HOME="$work/agent" XDG_CONFIG_HOME="$work/agent/config")
  [[ $1 == screen ]] && environment+=("${screen_env[@]}")
  case "$2" in
    upload) write_job 1 "$work/local/big.bin" /up ;;
    download) write_job 0 big.bin "$work/received" ;;
  esac
  measure env -i "${environment[@]}" "$work/agent/skarvel" "$work/agent/job.ini"
  case "$2" in
    upload) cmp -s "$work/local/big.bin" "$work/remote/up/big.bin" || die "the upload differs" ;;
    download) cmp -s "$work/local/big.bin" "$work/received/big.bin" || die "the download differs" ;;
  esac
  rm -f "$work/remote/up/big.bin" "$work/received/big.bin"
}

results=$work/results.txt
: >"$results"
printf '%-5s %-8s %-8s %9s %8s %8s\n' round dir display MB/s wall_s cpu_s
for ((round = 1; round <= rounds; round++)); do
  for direction in upload download; do
    if ((round % 2)); then order="headless screen"; else order="screen headless"; fi
    for display in $order; do
      run_skarvel "$display" "$direction"
      mbps=$(mbps_of "$bytes" "$seconds")
      printf '%-5s %-8s %-8s %9s %8s %8s\n' "$round" "$direction" "$display" "$mbps" "$seconds" "$cpu"
      echo "$direction $display $mbps $cpu" >>"$results"
    done
  done
done

echo
echo "summary (median of $rounds round(s), ${size_mib} MiB, vsftpd on 127.0.0.1, active mode)"
printf '%-8s %14s %12s %14s %12s %10s %10s\n' dir headless_MB/s screen_MB/s headless_cpu screen_cpu speed_x cpu_x
for direction in upload download; do
  printf '%-8s %14.1f %12.1f %14.3f %12.3f %10.3f %10.3f\n' "$direction" \
    "$(column_of "$direction" headless 3 | median)" "$(column_of "$direction" screen 3 | median)" \
    "$(column_of "$direction" headless 4 | median)" "$(column_of "$direction" screen 4 | median)" \
    "$(ratios_of "$direction" 3 screen headless | median)" "$(ratios_of "$direction" 4 screen headless | median)"
done
echo "speed_x = screen/headless throughput (1: the window costs nothing); cpu_x = screen/headless CPU time"
