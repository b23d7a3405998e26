# Sourced by the render tests: check_png FILE MIN_WIDTH MAX_WIDTH MIN_HEIGHT
# MAX_HEIGHT fails (status 1, with a message) unless FILE is a PNG of a size
# within the bounds, and prints its size.
check_png() {
  local signature width height
  signature=$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')
  [ "$signature" = "89504e470d0a1a0a" ] || { echo "$1: not a PNG: $signature"; return 1; }
  # Width and height from the IHDR chunk.
  read -r width height < <(od -An -tu1 -j16 -N8 "$1" |
    awk '{ print $1*16777216 + $2*65536 + $3*256 + $4, $5*16777216 + $6*65536 + $7*256 + $8 }')
  echo "rendered $(basename "$1") ${width}x${height}"
  [ "$width" -ge "$2" ] && [ "$width" -le "$3" ] && [ "$height" -ge "$4" ] && [ "$height" -le "$5" ] ||
    { echo "implausible size"; return 1; }
}
