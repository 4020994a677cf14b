#!/usr/bin/env bash
# CPU of the engine in a real window under Xvfb with SDL's software renderer, side by side
# with the reference program that presents a 1280 x 1024 texture every 21 ms:
#   bench/window/window_cpu.sh [BUILD] [SECONDS]
# Prints each run's CPU seconds (user + system from /proc) and its share of the
# reference's. Runs: the reference; a static page of text (fades over, the countdown
# past its event); the demo's first page (scroller, ticker, slideshow, countdown); the
# same two with --full-frames, the engine as it composed before. The reference runs twice:
# as SDL sets it up (its software renderer drawing into a window texture that OpenGL,
# llvmpipe under Xvfb, copies whole every frame) and into the native X11 framebuffer,
# which is how the engine sets up its own window.
set -euo pipefail
build=${1:-build/release}
seconds=${2:-20}
kel="$build/src/app/kel"
kelpack="$build/tools/kelpack/kelpack"
reference="$build/bench/window/present_reference"
demo="$build/demo/kel.dat"
for need in "$kel" "$kelpack" "$reference" "$demo"; do
    [[ -e $need ]] || { echo "window_cpu.sh: $need is missing; build $build first" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "window_cpu.sh: Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d "$PWD/$build/window-cpu.XXXXXX")
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
display=:$((100 + $$ % 500))
Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1

# The static page: the demo's background and font, one page of text, no effects.
mkdir -p "$work/static/fonts"
"$kelpack" cat "$demo" background.png >"$work/static/background.png"
"$kelpack" cat "$demo" fonts/dejavusans.ttf >"$work/static/fonts/dejavusans.ttf"
cat >"$work/static/config.txt" <<'CONFIG'
<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>
<BACKGROUND src=background.png>
<ADDFONT file=fonts/dejavusans.ttf name="DejaVu Sans" size=17>
<STATUS x=300 y=852 width=700 height=26 font=1 color=FFD278>
<TIME x=30 y=852 font=1 color=FFFFFF at=2001-01-01T00:00:00Z lasts=0 after="See you next year">
<SETENGINE text>
CONFIG
{
    printf '<ARTICLE status="Reading"><FONT type=1 color=D0D0DC>'
    for _ in $(seq 12); do
        printf 'A page of words that stands still once it has faded in, however long the reader reads it. '
    done
} >"$work/static/kel.txt"
"$kelpack" build "$work/static" -o "$work/static.dat" >/dev/null

# CPU seconds of a process that runs for $seconds: user + system ticks from /proc.
cpu_of() {
    local pid=$1 ticks
    sleep "$seconds"
    ticks=$(awk '{print $14 + $15}' "/proc/$pid/stat")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    echo "scale=2; $ticks / $(getconf CLK_TCK)" | bc
}

run() {  # NAME COMMAND...
    local name=$1
    shift
    (cd "$work" && exec env DISPLAY="$display" SDL_VIDEODRIVER=x11 SDL_RENDER_DRIVER=software \
        SDL_AUDIODRIVER=dummy "$@") >/dev/null 2>&1 &
    local pid=$!
    sleep 0.5
    # The mouse off every button, so nothing hovers.
    DISPLAY="$display" xdotool mousemove 640 1010 2>/dev/null || true
    result[$name]=$(cpu_of "$pid")
}

declare -A result
run reference "$PWD/$reference" $((seconds + 2))
SDL_FRAMEBUFFER_ACCELERATION=0 run reference-native "$PWD/$reference" $((seconds + 2))
run static "$PWD/$kel" --data "$work/static.dat" --windowed
run demo "$PWD/$kel" --data "$PWD/$demo" --windowed
run static-full "$PWD/$kel" --data "$work/static.dat" --windowed --full-frames
run demo-full "$PWD/$kel" --data "$PWD/$demo" --windowed --full-frames

printf '%-22s %10s %12s\n' run "CPU s/${seconds}s" "of reference"
for name in reference reference-native static demo static-full demo-full; do
    printf '%-22s %10s %11s%%\n' "$name" "${result[$name]}" \
        "$(echo "scale=1; 100 * ${result[$name]} / ${result[reference]}" | bc)"
done
