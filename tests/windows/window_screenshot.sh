# Sourced by window_test.sh: check_screenshot WINDOW FILE COLOUR... takes a
# picture of the X window WINDOW (the main dialog) into FILE and checks what
# an operator sees there: a black console with lines in each COLOUR
# (#RRGGBB), and the five visible buttons where the dialog template puts
# them, measured in the console's own dialog units. check_band FILE COLOUR
# then checks that the verdict band under them shows in COLOUR.

# The template's console and visible buttons: x y width height, in dialog
# units.
console_place=(6 6 306 168)
button_places=(
  "OK 209 179 50 14"
  "Cancel 262 179 50 14"
  "Upgrade 6 180 50 14"
  "Get_Firmware_Version 60 180 72 14"
  "Bootloader_Mode 138 180 60 14"
)
console_box=()
check_screenshot() {
  local window=$1 file=$2
  shift 2
  # Without a window import would wait for one to be clicked.
  [ -n "$window" ] || { fail "no window for the screenshot"; return; }
  import -window "$window" "$file" 2>/dev/null || { fail "no screenshot of window $window"; return; }
  # The console is the one large black area: thin black strokes (the
  # buttons' labels) go when the rest is widened by a few pixels.
  local grow=3 box
  box=$(convert "$file" -fill white +opaque "#000000" -morphology Dilate "Square:$grow" \
          -trim -format '%w %h %X %Y' info:)
  local w h x y
  read -r w h x y <<<"${box//+/}"
  w=$((w + 2 * grow)); h=$((h + 2 * grow)); x=$((x - grow)); y=$((y - grow))
  [ "$w" -gt 300 ] && [ "$h" -gt 150 ] || { fail "no black console in the screenshot ($box)"; return; }
  console_box=("$w" "$h" "$x" "$y")
  local histogram colour
  histogram=$(convert "$file" -crop "${w}x${h}+${x}+${y}" -format %c histogram:info:-)
  for colour in "$@"; do
    grep -q "$colour" <<<"$histogram" || fail "the console shows no $colour text"
  done
  # Dialog units from the console's size; each button's middle, and a point
  # just inside each end, is the button's face, not the console's black.
  local place name bx by bw bh px py
  for place in "${button_places[@]}"; do
    read -r name bx by bw bh <<<"$place"
    # Two dialog units below the top edge: above the label.
    py=$((y + (by - console_place[1] + 2) * h / console_place[3]))
    for px in $((x + (bx - console_place[0] + 2) * w / console_place[2])) \
              $((x + (2 * (bx - console_place[0]) + bw) * w / (2 * console_place[2]))) \
              $((x + (bx - console_place[0] + bw - 2) * w / console_place[2])); do
      colour=$(pixel "$file" "$px" "$py")
      case "$colour" in
        "#000000" | "") fail "${name//_/ } is not at its place: pixel $px,$py is '$colour'" ;;
      esac
    done
  done
}

# The pixel at dialog units X,Y of the last screenshot that check_screenshot
# measured, as #RRGGBB.
pixel_at_units() {
  local w=${console_box[0]} h=${console_box[1]} x=${console_box[2]} y=${console_box[3]}
  pixel "$1" $((x + ($2 - console_place[0]) * w / console_place[2])) \
              $((y + ($3 - console_place[1]) * h / console_place[3]))
}
# The verdict band spans the dialog's width under the status strip (dialog
# units 209 to 240 from the top): its margins left of the headline and under
# the summary, at both ends, are the verdict's colour.
check_band() {
  local file=$1 want=$2 at colour
  [ "${#console_box[@]}" -eq 4 ] || { fail "no console measured for the band"; return; }
  for at in "2 211" "2 238" "316 211" "316 238" "200 238"; do
    colour=$(pixel_at_units "$file" $at)
    [ "$colour" = "$want" ] || fail "the verdict band at dialog units $at is '$colour', not $want"
  done
}
