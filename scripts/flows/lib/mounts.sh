# Sourced by the flows whose card tools and daemon must see the tree's own
# mounts only. tree_mounts ROOT copies the host's mount lines inside ROOT to
# ROOT/proc/mounts. Each caller (a flow and its mirror loop) writes a copy of
# its own and renames it over the table, so a reader never sees half a table
# and neither caller loses its copy to the other.
tree_mounts() {
  local root=$1 copy=$1/proc/mounts.$BASHPID
  grep " $root/" /proc/mounts > "$copy" || true
  mv -f "$copy" "$root/proc/mounts"
}
