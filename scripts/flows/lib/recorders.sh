# Sourced by the flows that start the controller. stop_recorders ROOT ends
# the recorders the tree's start scripts left running, by their PID files:
# SIGINT, up to 10 s to finish their clips, then SIGKILL.
stop_recorders() {
  local root=$1 f rpid
  for f in "$root"/run/*.pid; do
    [ -e "$f" ] || continue
    while read -r rpid; do
      case $rpid in '' | *[!0-9]*) continue ;; esac
      kill -INT "$rpid" 2>/dev/null || continue
      for _ in $(seq 100); do kill -0 "$rpid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$rpid" 2>/dev/null || true
    done < "$f"
    rm -f "$f"
  done
}
