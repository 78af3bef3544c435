# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154  # names set or read by the script that sources this one
# What the benchmarks share: their arguments, the build of the programs under test, the
# scratch space, the FTP account, the job file, measuring one run and the medians.
# Source it after `set -euo pipefail` with bench_name set (it names the script in errors),
# then call, in this order:
#
#   parse_bench_args HELP_END "$@"   # [SKARVEL] [--size MIB] [--rounds N] and the script's
#                                    # own options, listed in value_options as "--name=variable"
#   build_bench_programs [TARGET...] # skarvel unless given, and these, in $build
#   make_scratch PREFIX NEED_MIB     # sets work: /dev/shm when NEED_MIB fit there, else /tmp

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly bench_user=skarvelbench bench_password=skarvel-bench-pw
skarvel=""
value_options=()

die() { echo "$bench_name: $*" >&2; exit 1; }

# Needs root (for the local FTP user) and the programs named.
require_root_and() {
  [[ $(id -u) == 0 ]] || die "run as root (it makes the local FTP user $bench_user)"
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null || die "$program is missing"
  done
}

# Installs through apt-get the Debian packages whose programs are missing; each argument is
# PACKAGE:PROGRAM. Without root it leaves the telling to require_root_and.
install_missing() {
  local pair missing=()
  for pair in "$@"; do
    command -v "${pair#*:}" >/dev/null || missing+=("${pair%%:*}")
  done
  ((${#missing[@]})) && [[ $(id -u) == 0 ]] || return 0
  echo "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null ||
    die "could not install ${missing[*]}"
}

# --size and --rounds set size_mib and rounds; -h prints lines 2 to HELP_END of the script.
parse_bench_args() {
  local help_end=$1 pair variable
  shift
  while (($#)); do
    variable=""
    case "$1" in
      --size) variable=size_mib ;;
      --rounds) variable=rounds ;;
      -h|--help) sed -n "2,${help_end}p" "$0"; exit 0 ;;
    esac
    for pair in "${value_options[@]}"; do
      [[ ${pair%%=*} == "$1" ]] && variable=${pair#*=}
    done
    if [[ -n $variable ]]; then
      printf -v "$variable" '%s' "$2"
      shift 2
    else
      skarvel=$1
      shift
    fi
  done
}

# Builds (or brings up to date) in Release, in $BUILD_DIR or build-bench, the targets named
# and skarvel when no SKARVEL was given; sets build.
build_bench_programs() {
  build=${BUILD_DIR:-$repo/build-bench}
  local targets=("$@")
  [[ -n $skarvel ]] || { skarvel=$build/skarvel; targets+=(skarvel); }
  if ((${#targets[@]})); then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
  fi
  [[ -x $skarvel ]] || die "no skarvel executable at $skarvel"
}

make_scratch() {  # prefix need_mib
  local need_kib=$(( $2 * 1024 )) base=/tmp
  if [[ -d /dev/shm ]] && (( $(df -Pk /dev/shm | awk 'NR==2 {print $4}') > need_kib )); then base=/dev/shm; fi
  work=$(mktemp -d "$base/$1.XXXXXX")
  chmod 755 "$work"
}

# A job of one entry for the local vsftpd, in $work/agent/job.ini.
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

mbps_of() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }  # bytes seconds

# ---- the summary, from $results: one line per run, "workload tool column3 ..." ----

# The median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
column_of() {  # workload tool column
  awk -v w="$1" -v t="$2" -v c="$3" '$1 == w && $2 == t { print $c }' "$results"
}
# One tool's column over another's, round by round: the two ran back to back, so a
# round's ratio is less disturbed by the machine's other load than a ratio of medians.
ratios_of() {  # workload column tool other_tool
  paste <(column_of "$1" "$3" "$2") <(column_of "$1" "$4" "$2") | awk '{ print ($2 > 0 ? $1 / $2 : 0) }'
}
