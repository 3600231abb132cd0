# Sourced by every fake: appends the fake's name and arguments (device
# paths, the tree's root taken off) as one line to the tree's
# /tmp/fake.journal. Fakes run only inside a device tree.
if [ -z "$DEVICE_ROOT" ]; then
  echo "${0##*/}: fake program run without DEVICE_ROOT" >&2
  exit 1
fi
fake_line=${0##*/}
for fake_arg; do
  fake_line="$fake_line ${fake_arg#"$DEVICE_ROOT"}"
done
mkdir -p "$DEVICE_ROOT/tmp"
printf '%s\n' "$fake_line" >> "$DEVICE_ROOT/tmp/fake.journal"
