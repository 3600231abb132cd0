# Sourced by run.sh and the flows: programs into the tree, and the end of
# the programs a flow started.
#
# place_programs DIR FILE... puts each FILE into DIR under its own name: a
# copy to a temporary name beside it, compared with FILE, then renamed over
# the old one. A program still running from DIR keeps its old file (no
# "Text file busy"), and nothing in DIR is ever half written.
place_programs() {
  local dir=$1 src name tmp
  shift
  mkdir -p "$dir"
  for src in "$@"; do
    name=${src##*/}
    tmp=$dir/.$name.placing.$BASHPID
    if ! cp "$src" "$tmp" || ! cmp -s "$src" "$tmp"; then
      rm -f "$tmp"
      echo "could not place $name into $dir" >&2
      return 1
    fi
    mv -f "$tmp" "$dir/$name"
  done
}

# A flow's programs are the ones it started, never the ones that merely run
# from the same folder (a second run of the main job, a developer's own).
# Every program started after this carries the run's mark in its
# environment: children inherit it, the command runner passes it on, and a
# daemon that left its parent keeps it. Each shell that sources this is a
# run of its own, wherever it was started from: a mark it inherits is kept
# only when handed over by flow_script (a script the flow runs), or when
# this shell made it (sourced again).
if [ -z "${DASHCAM_FLOW_RUN:-}" ] ||
  { [ "${FLOW_RUN_OWN:-}" != "$DASHCAM_FLOW_RUN" ] && [ "${DASHCAM_FLOW_SCRIPT:-}" != "$DASHCAM_FLOW_RUN" ]; }; then
  read -r DASHCAM_FLOW_RUN < /proc/sys/kernel/random/uuid
  export DASHCAM_FLOW_RUN
fi
unset DASHCAM_FLOW_SCRIPT
# Not exported: a new shell started from this one has its own.
declare -g FLOW_RUN_OWN=$DASHCAM_FLOW_RUN
export -n FLOW_RUN_OWN

# flow_script COMMAND... runs COMMAND, a script of this flow that sources
# this file (directly or through ipc-isolated), as part of this run: it
# keeps the flow's mark, so its cleanup ends the flow's programs.
flow_script() { DASHCAM_FLOW_SCRIPT=$DASHCAM_FLOW_RUN "$@"; }

# A flow stopped by a signal leaves through its EXIT trap (its cleanup),
# even while a program it waits for takes the signal as a request and
# exits 0. The cleanup runs every step, though its output may be gone (a
# pipe whose reader the Ctrl-C ended).
trap 'trap "" PIPE; set +e; exit 130' INT
trap 'trap "" PIPE; set +e; exit 143' TERM
trap 'trap "" PIPE; set +e; exit 129' HUP
# The background jobs of this shell recorded by flow_started (a subshell
# carries no mark of its own); sourcing again keeps them.
declare -ga FLOW_PIDS

# flow_started PID... records background jobs of this shell as the flow's.
flow_started() { FLOW_PIDS+=("$@"); }

# Microseconds of the wall clock, for the bounds.
now_us() { local t=$EPOCHREALTIME; echo "${t//[!0-9]/}"; }

# The command line of PID, spaces between the words.
command_of() { tr '\0' ' ' 2>/dev/null < "/proc/$1/cmdline" || true; }

# stat_of PID sets STAT_STATE and STAT_PARENT to PID's state letter and
# parent PID; it fails when PID is gone.
stat_of() {
  local s rest
  read -r s 2>/dev/null < "/proc/$1/stat" || return 1
  # "PID (NAME) STATE PPID ...": NAME may hold spaces and parentheses.
  rest=${s##*) }
  STAT_STATE=${rest%% *}
  rest=${rest#* }
  STAT_PARENT=${rest%% *}
}

# flow_programs [NAME] prints the PIDs of this flow run's live programs:
# those whose environment carries the run's exact mark, the recorded jobs
# still children of this shell, and every descendant of these. NAME (a
# pattern, '*' when left out) is matched against the program's name as the
# kernel keeps it (/proc/PID/comm). This shell and its ancestors are never
# listed; a zombie has ended; another user's process cannot be read and is
# not ours.
flow_programs() {
  local name=${1:-*} f p comm grew
  local -A parent=() state=() ours=()
  local -a marked
  # The scan itself runs without the mark, so it never finds itself.
  mapfile -t marked < <(env -u DASHCAM_FLOW_RUN grep -lzxF -e "DASHCAM_FLOW_RUN=$DASHCAM_FLOW_RUN" \
    /proc/[0-9]*/environ 2>/dev/null || true)
  for f in /proc/[0-9]*/stat; do
    p=${f#/proc/}
    p=${p%/stat}
    stat_of "$p" || continue
    state[$p]=$STAT_STATE
    parent[$p]=$STAT_PARENT
  done
  for f in "${marked[@]}"; do
    p=${f#/proc/}
    p=${p%/environ}
    [ -z "${parent[$p]:-}" ] || ours[$p]=1
  done
  for p in "${FLOW_PIDS[@]}"; do
    [ "${parent[$p]:-}" != "$$" ] || ours[$p]=1
  done
  p=$BASHPID
  while [ -n "$p" ] && [ "$p" != 0 ]; do
    unset "ours[$p]"
    p=${parent[$p]:-}
  done
  grew=1
  while [ "$grew" = 1 ]; do
    grew=0
    for p in "${!parent[@]}"; do
      if [ -z "${ours[$p]:-}" ] && [ -n "${ours[${parent[$p]}]:-}" ]; then
        ours[$p]=1
        grew=1
      fi
    done
  done
  for p in "${!ours[@]}"; do
    case ${state[$p]} in Z | X) continue ;; esac
    read -r comm 2>/dev/null < "/proc/$p/comm" || continue
    # shellcheck disable=SC2053
    [[ $comm == $name ]] && echo "$p"
  done
  return 0
}

# wait_programs_gone SECONDS NAME waits up to SECONDS for this flow's
# programs called NAME (see flow_programs) to end; past that it names them
# and fails.
wait_programs_gone() {
  local bound=$1 name=$2 left p end
  end=$(($(now_us) + bound * 1000000))
  while left=$(flow_programs "$name"); [ -n "$left" ]; do
    [ "$(now_us)" -lt "$end" ] || break
    sleep 0.1
  done
  [ -n "$left" ] || return 0
  echo "still running after $bound s:" >&2
  for p in $left; do echo "  $p: $(command_of "$p")" >&2; done
  return 1
}

# end_programs SECONDS ends what this flow run left running (a daemon the
# controller started through the runner): SIGTERM to each of its programs,
# up to SECONDS for them to end, then SIGKILL to the ones left, named. It
# fails when one had to be killed or outlives that too.
end_programs() {
  local bound=$1 p
  for p in $(flow_programs); do
    echo "  ending $(command_of "$p")(pid $p)"
    kill -TERM "$p" 2>/dev/null || true
  done
  wait_programs_gone "$bound" '*' && return 0
  for p in $(flow_programs); do
    echo "  killing $(command_of "$p")(pid $p)" >&2
    kill -KILL "$p" 2>/dev/null || true
  done
  # A program held by the kernel (a dead mount) may outlive even that.
  wait_programs_gone 10 '*' || true
  return 1
}

# program_running PID [PARENT]: PID has not ended (a zombie has), and when
# PARENT is given, it is PARENT's child.
program_running() {
  stat_of "$1" || return 1
  case $STAT_STATE in Z | X) return 1 ;; esac
  [ -z "${2:-}" ] || [ "$STAT_PARENT" = "$2" ]
}

# job_running PID: PID is a live (not yet ended) job of this shell.
job_running() { program_running "$1" "$BASHPID"; }

# wait_pid SECONDS PID waits up to SECONDS for PID, a background job of this
# shell, and returns its exit status. Past the bound it names the job,
# sends it SIGKILL and returns 124.
wait_pid() {
  local bound=$1 pid=$2 end
  end=$(($(now_us) + bound * 1000000))
  while job_running "$pid"; do
    if [ "$(now_us)" -ge "$end" ]; then
      echo "still running after $bound s: $pid: $(command_of "$pid")" >&2
      kill -KILL "$pid" 2>/dev/null || true
      # A job held by the kernel (a dead mount) may outlive even that.
      for _ in $(seq 50); do job_running "$pid" || break; sleep 0.1; done
      job_running "$pid" || wait "$pid" 2>/dev/null || true
      return 124
    fi
    sleep 0.1
  done
  wait "$pid"
}

# signal_job SIGNAL PID sends SIGNAL to PID, a background job of this shell
# that still runs. A job that has already ended is not signalled (its PID
# may be another process's by now): the call names its status and fails.
signal_job() {
  local sig=$1 pid=$2 rc=0
  if job_running "$pid" && kill -"$sig" "$pid" 2>/dev/null; then return 0; fi
  wait "$pid" 2>/dev/null || rc=$?
  echo "job $pid had ended before SIG$sig, with status $rc" >&2
  return 1
}

# stop_job SECONDS PID [SIGNAL] ends PID, a background job of this shell
# that still runs: SIGNAL (TERM when left out), then wait_pid SECONDS. Its
# status is not looked at; an empty PID, or one that has ended, is left
# alone.
stop_job() {
  local bound=$1 pid=${2:-} sig=${3:-TERM}
  [ -n "$pid" ] && job_running "$pid" || return 0
  kill -"$sig" "$pid" 2>/dev/null || true
  wait_pid "$bound" "$pid" || true
}

# stop_on_signals SECONDS: from now on SIGINT, SIGTERM and SIGHUP to this
# shell are passed on to each of its jobs that still runs (a terminal's
# Ctrl-C reaches only this shell: timeout(1) puts its command into a process
# group of its own). The shell waits up to SECONDS for each job, ends what
# is left of its run (end_programs), and then ends by the same signal.
stop_on_signals() {
  local sig
  for sig in INT TERM HUP; do
    # shellcheck disable=SC2064
    trap "stopped_by $sig $1" "$sig"
  done
}
stopped_by() {
  local sig=$1 bound=$2 p
  trap '' INT TERM HUP PIPE
  set +e
  for p in $(jobs -rp); do kill -s "$sig" "$p" 2>/dev/null; done
  echo "stopped by SIG$sig" >&2
  for p in $(jobs -rp); do wait_pid "$bound" "$p"; done
  end_programs 10 >&2
  trap - "$sig"
  kill -s "$sig" "$BASHPID"
  exit $((128 + $(kill -l "$sig")))
}

# run_flows ROOT BUILD FLOW... runs each flow script in turn as a run of its
# own, each ended past half an hour (SIGTERM, SIGKILL ten minutes later),
# and stops at the first that fails, with its status. A signal ends the flow
# that runs, through its cleanup, and then this shell (stop_on_signals); no
# later flow starts.
run_flows() {
  local root=$1 build=$2 step rc
  shift 2
  stop_on_signals 660
  for step in "$@"; do
    [ -e "$step" ] || continue
    echo "== $(basename "$step" .sh)"
    rc=0
    timeout -k 600 1800 bash "$step" "$root" "$build" &
    wait "$!" || rc=$?
    [ "$rc" != 124 ] || echo "$(basename "$step" .sh) did not end within 30 minutes"
    [ "$rc" = 0 ] || return "$rc"
  done
}
