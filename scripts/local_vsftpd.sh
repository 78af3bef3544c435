# shellcheck shell=bash
# A vsftpd of our own on 127.0.0.1, in active mode, for the demo and the benchmark.
# Source it, then:
#
#   ensure_ftp_user NAME PASSWORD      # a local account for the logins (needs root)
#   start_vsftpd ROOT WORKDIR          # serves ROOT as "/" to that user on a free port;
#                                      # sets vsftpd_pid and vsftpd_port
#   stop_vsftpd                        # ends it, by its process id
#
# vsftpd runs in the foreground as our child; its configuration and output stay in WORKDIR.

# shellcheck disable=SC2034  # both are read by the scripts that source this one
vsftpd_pid=""
vsftpd_port=""

ensure_ftp_user() {
  local name=$1 password=$2
  id "$name" >/dev/null 2>&1 || useradd -M -d /tmp -s /bin/bash "$name"
  # Few hashing rounds keep each login fast.
  echo "$name:$password" | chpasswd -c SHA512 -s 1000
}

# Whether an FTP server greets with "220" on the port.
ftp_greets() {
  local line=""
  exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
  read -r -t 2 line <&3 || true
  exec 3<&-
  [[ $line == 220* ]]
}

write_vsftpd_conf() {  # root port file
  # seccomp_sandbox=NO: with the sandbox some kernels end the session at STOR.
  cat >"$3" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$2
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$1
pam_service_name=vsftpd
secure_chroot_dir=/var/run/vsftpd/empty
connect_from_port_20=NO
port_enable=YES
pasv_enable=NO
seccomp_sandbox=NO
EOF
}

start_vsftpd() {
  local root=$1 workdir=$2 port
  mkdir -p /var/run/vsftpd/empty
  # A port another program holds makes vsftpd exit at once: then try another.
  for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    write_vsftpd_conf "$root" "$port" "$workdir/vsftpd.conf"
    /usr/sbin/vsftpd "$workdir/vsftpd.conf" >"$workdir/vsftpd.log" 2>&1 &
    vsftpd_pid=$!
    for _ in $(seq 50); do
      kill -0 "$vsftpd_pid" 2>/dev/null || break
      if ftp_greets "$port" 2>/dev/null; then
        vsftpd_port=$port
        return 0
      fi
      sleep 0.05
    done
    stop_vsftpd
  done
  echo "vsftpd did not start: $(cat "$workdir/vsftpd.log")" >&2
  return 1
}

stop_vsftpd() {
  [[ -n $vsftpd_pid ]] || return 0
  kill "$vsftpd_pid" 2>/dev/null || true
  wait "$vsftpd_pid" 2>/dev/null || true
  vsftpd_pid=""
}
