#!/usr/bin/env bash
# Screenshots of the window in English and in Icelandic, taken from real runs under Xvfb
# while a file is moving, into docs/window-en.png and docs/window-is.png.
#
#   bash scripts/screenshots.sh [SKARVEL]
#
# SKARVEL is the skarvel executable (default: build/skarvel, built when missing). Needs
# Xvfb, icewm, xdotool, x11-utils, ImageMagick and Debian's python3-pyftpdlib.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
skarvel=${1:-$repo/build/skarvel}
die() { echo "screenshots: $*" >&2; exit 1; }
if [[ ! -x $skarvel ]]; then
  cmake -S "$repo" -B "$repo/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$repo/build" -j"$(nproc)" --target skarvel >/dev/null
fi
for program in Xvfb icewm xdotool import /usr/bin/python3; do
  command -v "$program" >/dev/null || die "$program is missing"
done

work=$(mktemp -d /tmp/skarvel-shots.XXXXXX)
source "$repo/scripts/local_screen.sh"
server_pid=""
agent_pid=""
cleanup() {
  for pid in "$agent_pid" "$server_pid"; do
    [[ -n $pid ]] && { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
  done
  stop_screen
  rm -rf "$work"
}
trap cleanup EXIT

start_screen "$work"

# A slow server, so that the window is caught mid-transfer.
mkdir -p "$work/remote" "$work/agent/received"
head -c $((8 << 20)) /dev/urandom >"$work/remote/quarterly-report.pdf"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
/usr/bin/python3 "$repo/tests/support/servers/throttled_server.py" --port "$port" --root "$work/remote" \
  --user demo --password demo-pw --rate 524288 >"$work/server.log" 2>&1 &
server_pid=$!
sleep 0.5

cp "$skarvel" "$work/agent/skarvel"
cp "$(dirname "$skarvel")/libskarvel-screen.so" "$work/agent/"  # where the program looks for it
mkdir -p "$repo/docs"
shoot() {  # language output
  cat >"$work/agent/job.ini" <<JOB
[FTP]
Name=Reports
Host=127.0.0.1
Port=$port
UserID=demo
Password=demo-pw

[Files]
Type=0
Num=1
File1=quarterly-report.pdf
Dest1=$work/agent/received
JOB
  rm -f "$work/agent/received/"*
  (cd "$work/agent" && exec env -i PATH=/usr/bin:/bin HOME="$work/agent" XDG_CONFIG_HOME="$work/agent/config" \
    "${screen_env[@]}" ./skarvel job.ini "$1" >"$work/agent.out" 2>&1) &
  agent_pid=$!
  local window="" tries
  for ((tries = 0; tries < 200; tries++)); do
    sleep 0.05
    window=$(DISPLAY=$screen_display xdotool search --onlyvisible --name '^FTP Transfer - ' 2>/dev/null | head -1 || true)
    [[ -n $window ]] && break
  done
  [[ -n $window ]] || die "the window did not appear: $(cat "$work/agent.out")"
  sleep 4  # well into the file
  DISPLAY=$screen_display import -frame -window "$window" "$2"
  kill "$agent_pid"
  wait "$agent_pid" 2>/dev/null || true
  agent_pid=""
  echo "wrote $2"
}
shoot 0 "$repo/docs/window-en.png"
shoot 1 "$repo/docs/window-is.png"
