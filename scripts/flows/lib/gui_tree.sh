# Sourced by the flows that paint GUI pages. gui_tree_lay_out ROOT BUILD lays
# the generated images and fonts into the tree's /system/share, creates the
# display stand-in (/dev/disp and a 614,400-byte /dev/fb0), puts the page
# painter into /system/bin and points PAINTER_PNG_DIR at PAGES, the
# gui-pages folder beside the tree, where each painted page leaves a PNG
# (named by page, step and popup, so a page painted again replaces its file).
. "$(dirname "${BASH_SOURCE[0]}")/programs.sh"
gui_tree_lay_out() {
  local root=$1 build=$2
  PAGES=$(cd "$root/.." && pwd)/gui-pages
  rm -rf "$root/system/share/GUI" "$root/system/share/fonts"
  mkdir -p "$PAGES" "$root/system/share" "$root/system/bin" "$root/dev"
  cp -r "$build/share/GUI" "$build/share/fonts" "$root/system/share/"
  rm -f "$root/system/share/GUI/.stamp"
  : > "$root/dev/disp"
  head -c 614400 /dev/zero | tr '\0' '\377' > "$root/dev/fb0"
  if [ -x "$build/bin/page_painter" ]; then place_programs "$root/system/bin" "$build/bin/page_painter"; fi
  export PAINTER_PNG_DIR=$PAGES
}
