#!/usr/bin/env bash
# The agent at work, in one command on a fresh Debian machine (as root):
#
#   bash scripts/demo.sh
#
# Installs the build tools, Qt and vsftpd, builds skarvel, serves a scratch folder over FTP on
# 127.0.0.1 (a local account "skarveldemo", made for the demo and removed after it), then
# runs two jobs (a job goes one way): one uploads two files, one downloads the files that
# match "*.txt". It shows the job files, transfer.log and the scratch folders, and stops
# the server it started. The scratch folder stays for a look; its path is printed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
readonly demo_user=skarveldemo demo_password=skarvel-demo-pw
[[ $(id -u) == 0 ]] || { echo "demo.sh: run as root (it installs packages and makes an FTP user)" >&2; exit 1; }

step() { printf '\n==== %s\n' "$*"; }

step "packages"
packages=(build-essential cmake pkg-config qt6-base-dev libglib2.0-dev libxcb1-dev libx11-dev libgtest-dev libgmock-dev vsftpd)
installed=$(dpkg-query -W -f='${db:Status-Abbrev}\n' "${packages[@]}" 2>/dev/null | grep -c '^ii' || true)
# The package lists are fetched only when something is missing.
(( installed == ${#packages[@]} )) || apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${packages[@]}"

step "build"
build=$repo/build-demo
cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target skarvel | grep -E 'error|warning|Built target skarvel'

step "scratch folder and FTP server"
scratch=$(mktemp -d /tmp/skarvel-demo.XXXXXX)
chmod 755 "$scratch"
mkdir -p "$scratch"/{agent,outbox,inbox,server/incoming,server/outgoing}
# skarvel keeps transfer.log beside its executable: the demo's copy keeps its own, with the
# screen library beside it, where the program looks for it.
cp "$build/skarvel" "$build/libskarvel-screen.so" "$scratch/agent/"
echo "quarterly figures" >"$scratch/outbox/report.txt"
head -c 300000 /dev/urandom >"$scratch/outbox/archive.bin"
echo "first news" >"$scratch/server/outgoing/news-1.txt"
echo "second news" >"$scratch/server/outgoing/news-2.txt"
echo "not a text" >"$scratch/server/outgoing/picture.png"

made_user=""
id "$demo_user" >/dev/null 2>&1 || made_user=yes
source "$repo/scripts/local_vsftpd.sh"
finish() {
  stop_vsftpd
  chown -R root: "$scratch/server" 2>/dev/null || true
  if [[ -n $made_user ]]; then userdel "$demo_user" 2>/dev/null || true; fi
}
trap finish EXIT
ensure_ftp_user "$demo_user" "$demo_password"
chown -R "$demo_user:" "$scratch/server"
start_vsftpd "$scratch/server" "$scratch"
echo "vsftpd (pid $vsftpd_pid) serves $scratch/server on 127.0.0.1:$vsftpd_port"

write_job() {  # file name type entries...
  local file=$1 name=$2 type=$3
  shift 3
  {
    printf '[FTP]\nName=%s\nHost=127.0.0.1\nPort=%s\nUserID=%s\nPassword=%s\n\n' \
      "$name" "$vsftpd_port" "$demo_user" "$demo_password"
    printf '[Files]\nType=%s\nNum=%s\n' "$type" "$#"
    local n=0 entry
    for entry in "$@"; do
      n=$((n + 1))
      printf 'File%d=%s\nDest%d=%s\n' "$n" "${entry%%|*}" "$n" "${entry#*|}"
    done
  } >"$file"
}

log=$scratch/agent/transfer.log
run_job() {  # job file
  step "job file $1"
  cat "$1"
  echo "-- skarvel $1"
  local status=0 logged
  logged=$( [[ -f $log ]] && wc -l <"$log" || echo 0)
  "$scratch/agent/skarvel" "$1" || status=$?
  echo "-- exit status $status; the agent deletes the job file when done: $(ls "$1" 2>/dev/null || echo deleted)"
  step "what this job added to $log"
  tail -n +"$((logged + 1))" "$log" | grep -v '^\s*$'
}

write_job "$scratch/upload.ini" "Demo upload" 1 \
  "$scratch/outbox/report.txt|/incoming" "$scratch/outbox/archive.bin|/incoming"
run_job "$scratch/upload.ini"
write_job "$scratch/download.ini" "Demo download" 0 "/outgoing/*.txt|$scratch/inbox"
run_job "$scratch/download.ini"

step "result"
ls -lR "$scratch/outbox" "$scratch/server" "$scratch/inbox"
cmp "$scratch/outbox/archive.bin" "$scratch/server/incoming/archive.bin" &&
  cmp "$scratch/server/outgoing/news-1.txt" "$scratch/inbox/news-1.txt" &&
  echo "uploaded and downloaded files match their sources"
echo "scratch folder: $scratch (remove it with: rm -r $scratch)"
