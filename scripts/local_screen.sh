# shellcheck shell=bash
# A screen of our own: Xvfb on a display number it picks with icewm (a taskbar and a tray),
# for the screenshots and the benchmark. Source it, then:
#
#   start_screen WORKDIR     # sets screen_display (":N") and screen_env (the variables a
#                            # program on the screen needs, as NAME=VALUE words)
#   stop_screen              # ends icewm and Xvfb, by their process ids
#
# XDG_RUNTIME_DIR is a private folder in WORKDIR, the session bus address leads nowhere
# (Qt then uses the XEmbed tray and starts no bus), and icewm runs with its default
# settings (an empty preferences folder in WORKDIR), as users run it.

# shellcheck disable=SC2034  # read by the scripts that source this one
screen_display=""
screen_env=()
screen_xvfb_pid=""
screen_icewm_pid=""

start_screen() {
  local work=$1 n tries
  mkdir -p "$work/runtime" "$work/icewm"
  chmod 700 "$work/runtime"
  # Xvfb picks a free display number itself and writes it to descriptor 3 once it listens;
  # -noreset keeps it from resetting (and turning clients away) when its last client leaves.
  rm -f "$work/display"
  Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  screen_xvfb_pid=$!
  for ((tries = 0; tries < 200; tries++)); do
    # read succeeds only on a whole line: the number has been written
    IFS= read -r n 2>/dev/null <"$work/display" && { screen_display=":$n"; break; }
    kill -0 "$screen_xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [[ -n $screen_display ]] || { echo "start_screen: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; return 1; }
  screen_env=("DISPLAY=$screen_display" "XDG_RUNTIME_DIR=$work/runtime" "DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus")
  env "${screen_env[@]}" ICEWM_PRIVCFG="$work/icewm" icewm >"$work/icewm.log" 2>&1 &
  screen_icewm_pid=$!
  for ((tries = 0; tries < 200; tries++)); do
    DISPLAY=$screen_display xdotool search --name '^SystemTray$' >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  echo "start_screen: icewm's tray did not appear" >&2
  return 1
}

stop_screen() {
  local pid
  for pid in "$screen_icewm_pid" "$screen_xvfb_pid"; do
    [[ -n $pid ]] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  screen_icewm_pid=""
  screen_xvfb_pid=""
}
