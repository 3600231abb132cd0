# Sourced by the flows that start the controller, after programs.sh.
# stop_recorders ROOT ends the recorders the tree's start scripts left
# running, by their PID files: SIGINT, up to 10 s to finish their clips,
# then SIGKILL. A PID that is not one of this flow's programs (a file left
# by an earlier run, its PID since reused) is left alone.
stop_recorders() {
  local root=$1 f rpid ours
  ours=" $(flow_programs | tr '\n' ' ') "
  for f in "$root"/run/*.pid; do
    [ -e "$f" ] || continue
    while read -r rpid; do
      case $rpid in '' | *[!0-9]*) continue ;; esac
      [[ $ours == *" $rpid "* ]] || continue
      kill -INT "$rpid" 2>/dev/null || continue
      for _ in $(seq 100); do program_running "$rpid" || break; sleep 0.1; done
      kill -KILL "$rpid" 2>/dev/null || true
    done < "$f"
    rm -f "$f"
  done
}
