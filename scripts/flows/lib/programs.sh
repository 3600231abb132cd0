# Sourced by run.sh and the flows: programs into the tree, and the wait for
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

# programs_in NAME DIR... prints the PIDs of the live processes whose
# program file lies under one of the DIRs and is called NAME (a pattern;
# '*' for any). A zombie has no program file any more: it counts as ended.
programs_in() {
  local name=$1 d
  local -a match=()
  shift
  for d in "$@"; do
    d=$(cd "$d" 2>/dev/null && pwd -P) || continue
    [ ${#match[@]} = 0 ] || match+=(-o)
    match+=(-lname "$d/$name" -o -lname "$d/*/$name" -o -lname "$d/$name (deleted)" -o -lname "$d/*/$name (deleted)")
  done
  [ ${#match[@]} -gt 0 ] || return 0
  # find fails on processes that end while it reads /proc: not an error here.
  { find /proc -mindepth 2 -maxdepth 2 -name exe \( "${match[@]}" \) 2>/dev/null || true; } |
    sed -n 's|^/proc/\([0-9]*\)/exe$|\1|p'
}

# wait_programs_gone SECONDS NAME DIR... waits up to SECONDS for the
# programs of programs_in NAME DIR... to end; past that it names them and
# fails.
wait_programs_gone() {
  local bound=$1 left p end
  shift
  end=$((SECONDS + bound))
  while left=$(programs_in "$@"); [ -n "$left" ]; do
    [ "$SECONDS" -lt "$end" ] || break
    sleep 0.1
  done
  [ -n "$left" ] || return 0
  echo "still running after $bound s:" >&2
  for p in $left; do echo "  $p: $(tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null)" >&2; done
  return 1
}

# end_programs SECONDS DIR... ends what the programs a flow ran left behind
# (a daemon the controller started through the runner): SIGTERM to every
# program still running from the DIRs, then wait_programs_gone.
end_programs() {
  local bound=$1 p
  shift
  for p in $(programs_in '*' "$@"); do
    echo "  ending $(tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null)(pid $p)"
    kill -TERM "$p" 2>/dev/null || true
  done
  wait_programs_gone "$bound" '*' "$@"
}
