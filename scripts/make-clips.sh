#!/usr/bin/env bash
# Makes Motion-JPEG clips (QuickTime files whose media data is a run of JPEG frames) from
# ffmpeg's built-in test sources.
#
#   scripts/make-clips.sh bundled [DIR]   the clips of the installation (default install/clips)
#   scripts/make-clips.sh test DIR        the clips and frames the tests read
#
# Test clips show one flat colour per frame so that a read-back names the frame: the middle
# band has green 20 + 20 * (n mod 10) and blue 20 + 20 * ((n div 10) mod 10), red 128; the
# top 48 rows are pure red and the bottom 48 rows pure blue (so a picture upside down shows).
# Greyscale frames come from cjpeg, since ffmpeg's MJPEG encoder always writes colour.
#
# Needs ffmpeg and cjpeg (libjpeg-turbo-progs); scripts/install-deps.sh installs both.
set -euo pipefail

FF=(ffmpeg -hide_banner -loglevel error -nostdin -y)

flat_source() {  # width height
  local w=$1 h=$2
  echo "nullsrc=s=${w}x${h}:r=25,format=gbrp,geq=r='if(lt(Y,48),255,if(gte(Y,H-48),0,128))':g='if(lt(Y,48),0,if(gte(Y,H-48),0,20+20*mod(N,10)))':b='if(lt(Y,48),0,if(gte(Y,H-48),255,20+20*mod(floor(N/10),10)))'"
}

# clip OUT SOURCE FRAMES QUALITY [extra ffmpeg output options...]
clip() {
  local out=$1 src=$2 frames=$3 q=$4
  shift 4
  "${FF[@]}" -f lavfi -i "$src" -frames:v "$frames" -pix_fmt yuvj420p -c:v mjpeg -q:v "$q" "$@" "$out"
}

make_test() {
  local dir=$1
  mkdir -p "$dir"
  # One encode of 150 frames; the shorter clips and the single frames are copies of its first
  # frames (no re-encoding), so frame n is the same JPEG in every file. Index after the media
  # data (ffmpeg's default) and before it (+faststart).
  clip "$dir/flat150.mov" "$(flat_source 320 240)" 150 2
  local n
  for n in 10 100; do
    "${FF[@]}" -i "$dir/flat150.mov" -frames:v "$n" -c:v copy "$dir/flat$n.mov"
  done
  "${FF[@]}" -i "$dir/flat150.mov" -frames:v 10 -c:v copy -movflags +faststart "$dir/flat10_faststart.mov"
  "${FF[@]}" -i "$dir/flat150.mov" -frames:v 10 -c:v copy -f image2 "$dir/frame%02d.jpg"
  # With a sound track: 16-bit PCM noise interleaved between the frames, whose bytes hold
  # FF D8 pairs (the seed keeps them in the same places every time).
  "${FF[@]}" -i "$dir/flat150.mov" -f lavfi -i "anoisesrc=r=44100:a=1:c=white:seed=7" -frames:v 100 -t 4 \
    -c:v copy -c:a pcm_s16le -ac 2 "$dir/flat100_sound.mov"
  # Fragmented movies, each frame a fragment of its own, without and with sound; Motion-JPEG
  # in an MPEG-4 file ("mp4v" with the JPEG object type), whole and fragmented with sound.
  local noise="anoisesrc=r=44100:a=1:c=white:seed=7"
  "${FF[@]}" -i "$dir/flat150.mov" -frames:v 50 -c:v copy -movflags frag_keyframe+empty_moov "$dir/flat50_frag.mov"
  "${FF[@]}" -i "$dir/flat150.mov" -f lavfi -i "$noise" -frames:v 50 -t 2 -c:v copy -c:a pcm_s16le -ac 2 \
    -movflags frag_keyframe+empty_moov "$dir/flat50_frag_sound.mov"
  "${FF[@]}" -i "$dir/flat150.mov" -frames:v 10 -c:v copy -f mp4 "$dir/flat10.mp4"
  "${FF[@]}" -i "$dir/flat150.mov" -f lavfi -i "$noise" -frames:v 50 -t 2 -c:v copy -c:a aac -ac 2 \
    -movflags frag_keyframe+empty_moov -f mp4 "$dir/flat50_frag_sound.mp4"
  # Other formats: H.264 in a QuickTime file, MPEG-4 video in an MPEG-4 file, Motion-JPEG in
  # an AVI file.
  "${FF[@]}" -f lavfi -i "$(flat_source 320 240)" -frames:v 5 -pix_fmt yuv420p -c:v mpeg4 -f mp4 "$dir/mpeg4_5.mp4"
  "${FF[@]}" -f lavfi -i "$(flat_source 320 240)" -frames:v 5 -pix_fmt yuv420p -c:v libx264 "$dir/h264_5.mov"
  "${FF[@]}" -i "$dir/flat150.mov" -frames:v 5 -c:v copy -f avi "$dir/mjpeg5.avi"
  clip "$dir/big10.mov" "$(flat_source 640 480)" 10 2
  "${FF[@]}" -i "$dir/big10.mov" -frames:v 1 -c:v copy -f image2 "$dir/big%02d.jpg"
  # Greyscale: frames of the same picture through cjpeg, copied into a QuickTime file.
  local tmp
  tmp=$(mktemp -d)
  "${FF[@]}" -f lavfi -i "$(flat_source 320 240)" -frames:v 4 -f image2 -c:v ppm "$tmp/g%02d.ppm"
  for f in "$tmp"/g*.ppm; do
    cjpeg -grayscale -quality 90 "$f" > "${f%.ppm}.jpg"
  done
  "${FF[@]}" -framerate 25 -f image2 -i "$tmp/g%02d.jpg" -c:v copy "$dir/grey4.mov"
  rm -rf "$tmp"
}

make_bundled() {
  local dir=$1
  mkdir -p "$dir"
  # Small on purpose: the installation travels with the repository. Ten frames a second of
  # source time; the clip node's speed decides how fast they play.
  clip "$dir/waves.mov" "gradients=s=320x240:r=10:seed=3:speed=0.03:n=5" 40 10
  clip "$dir/mandelbrot.mov" "mandelbrot=s=320x240:r=10:maxiter=200,gblur=sigma=1.5" 32 14
  clip "$dir/life.mov" \
    "life=s=64x48:r=10:seed=7:mold=10:ratio=0.15:death_color=#102060:life_color=#ffc040,scale=320:240:flags=bicubic,gblur=sigma=2" \
    32 16
}

case "${1:-}" in
  bundled) make_bundled "${2:-$(dirname "$0")/../install/clips}" ;;
  test)
    [ -n "${2:-}" ] || { echo "usage: $0 test DIR" >&2; exit 2; }
    make_test "$2"
    ;;
  *)
    echo "usage: $0 bundled [DIR] | test DIR" >&2
    exit 2
    ;;
esac
