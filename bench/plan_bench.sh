#!/usr/bin/env bash
# How long skarvel plans a job of many entries: an upload job of N entries, one small local
# file each (all to one remote folder), against vsftpd on 127.0.0.1. The plan reads every
# entry of the job file before the first file starts, so the time from the program's start
# to the log line of its first file is start-up, login and planning; the same job with one
# entry gives start-up and login alone, and the difference is the planning of N entries.
#
#   bash bench/plan_bench.sh [SKARVEL] [--entries N] [--rounds N]
#
# Defaults: 4000 entries, 5 rounds. SKARVEL is the skarvel executable; without it the
# script builds (or brings up to date) one in Release in build-bench, or in $BUILD_DIR.
# Needs root (it makes a local FTP user) and vsftpd, which it installs when missing. Each
# run is ended (SIGTERM, by its process id) once its first file has started. Prints each
# round and the medians.
set -euo pipefail

bench_name=plan_bench
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
entries=4000
rounds=5
value_options=(--entries=entries)
parse_bench_args 15 "$@"

install_missing vsftpd:/usr/sbin/vsftpd
require_root_and /usr/sbin/vsftpd
build_bench_programs

make_scratch skarvel-plan-bench 64
source "$repo/scripts/local_vsftpd.sh"
agent_pid=""
cleanup() {
  [[ -z $agent_pid ]] || kill "$agent_pid" 2>/dev/null || true
  stop_vsftpd
  rm -rf "$work"
}
trap cleanup EXIT

ensure_ftp_user "$bench_user" "$bench_password"
mkdir -p "$work/remote/up" "$work/local" "$work/agent"
chown "$bench_user:" "$work/remote" "$work/remote/up"
for ((n = 1; n <= entries; n++)); do echo "$n" >"$work/local/f$n.dat"; done
cp "$skarvel" "$work/agent/skarvel"
start_vsftpd "$work/remote" "$work" || die "no FTP server"

# The upload job of the first $1 files.
write_plan_job() {  # count
  {
    printf '[FTP]\nName=bench\nHost=127.0.0.1\nPort=%s\nUserID=%s\nPassword=%s\n\n[Files]\nType=1\nNum=%s\n' \
      "$vsftpd_port" "$bench_user" "$bench_password" "$1"
    for ((n = 1; n <= $1; n++)); do printf 'TransType%s=0\nFile%s=%s\nDest%s=/up\n' "$n" "$n" "$work/local/f$n.dat" "$n"; done
  } >"$work/agent/job.ini"
}

# Runs the job of the first $1 files until its first file starts; sets `seconds`.
first_file_after() {  # count
  local log=$work/agent/transfer.log start
  write_plan_job "$1"
  rm -f "$log"
  start=$EPOCHREALTIME
  "$work/agent/skarvel" "$work/agent/job.ini" >/dev/null 2>&1 &
  agent_pid=$!
  until grep -q -m1 '^Upload \[TRANSFER\]: ' "$log" 2>/dev/null; do
    kill -0 "$agent_pid" 2>/dev/null || die "skarvel ended before its first file: $(tail -3 "$log")"
    sleep 0.005
  done
  seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }')
  kill -TERM "$agent_pid"
  wait "$agent_pid" || true
  agent_pid=""
  rm -f "$work/remote/up/"* "$work/agent/"*.sk
}

echo "skarvel: $skarvel; vsftpd on 127.0.0.1:$vsftpd_port"
printf '%-5s %14s %14s %12s\n' round "1 entry s" "$entries entries s" "planning s"
singles=() manys=() plans=()
for ((round = 1; round <= rounds; round++)); do
  first_file_after 1
  single=$seconds
  first_file_after "$entries"
  many=$seconds
  plan=$(awk -v a="$single" -v b="$many" 'BEGIN { printf "%.3f", b - a }')
  printf '%-5s %14s %14s %12s\n' "$round" "$single" "$many" "$plan"
  singles+=("$single") manys+=("$many") plans+=("$plan")
done
printf '%-5s %14s %14s %12s\n' median "$(printf '%s\n' "${singles[@]}" | median)" \
  "$(printf '%s\n' "${manys[@]}" | median)" "$(printf '%s\n' "${plans[@]}" | median)"
