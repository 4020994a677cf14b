#!/usr/bin/env bash
# CPU of the engine in a real window under Xvfb with SDL's software renderer, side by side
# with the reference program that presents a 1280 x 1024 texture every 21 ms:
#   bench/window/window_cpu.sh [BUILD] [SECONDS] [ROUNDS]
# Each run's CPU seconds (user + system from /proc) are counted for the program and for the
# X server, which does the copying that a present asks of it, and their total is given as a
# share of the reference's total. Runs: the reference; a static page of text (fades over,
# the countdown past its event, away from the page); the plainest invitation's still page,
# with the countdown over it (no SETPAGEBORDERS, no TIME); the demo's first page (scroller,
# ticker, slideshow, countdown); the first and the last with --full-frames, the engine as it
# composed before. The reference runs twice: as SDL sets it up (its software renderer
# drawing into a window texture that OpenGL, llvmpipe under Xvfb, copies whole every frame)
# and into the native X11 framebuffer, which is how the engine sets up its own window.
# With ROUNDS above 1 the runs are interleaved, round after round, and the medians printed.
set -euo pipefail
build=${1:-build/release}
seconds=${2:-20}
rounds=${3:-1}
kel="$build/src/app/kel"
kelpack="$build/tools/kelpack/kelpack"
reference="$build/bench/window/present_reference"
demo="$build/demo/kel.dat"
for need in "$kel" "$kelpack" "$reference" "$demo"; do
    [[ -e $need ]] || { echo "window_cpu.sh: $need is missing; build $build first" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "window_cpu.sh: Xvfb is not installed" >&2; exit 1; }
[[ $seconds =~ ^[1-9][0-9]*$ && $rounds =~ ^[1-9][0-9]*$ ]] ||
    { echo "window_cpu.sh: SECONDS and ROUNDS are whole numbers above 0" >&2; exit 1; }

work=$(mktemp -d "$PWD/$build/window-cpu.XXXXXX")
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
display=:$((100 + $$ % 500))
Xvfb "$display" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
kill -0 "$xvfb" 2>/dev/null || { echo "window_cpu.sh: Xvfb did not start on $display" >&2; exit 1; }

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

# The plainest invitation: the same page over the whole window, the countdown at its
# place over the page's corner.
mkdir -p "$work/plain/fonts"
cp "$work/static/background.png" "$work/static/kel.txt" "$work/plain/"
cp "$work/static/fonts/dejavusans.ttf" "$work/plain/fonts/"
cat >"$work/plain/config.txt" <<'CONFIG'
<BACKGROUND src=background.png>
<ADDFONT file=fonts/dejavusans.ttf name="DejaVu Sans" size=17>
<SETENGINE text>
CONFIG
"$kelpack" build "$work/plain" -o "$work/plain.dat" >/dev/null

ticks_of() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
seconds_of() { awk -v t="$1" -v hz="$hz" 'BEGIN {printf "%.2f", t / hz}'; }

run() {  # NAME COMMAND...: the program's and the X server's CPU seconds over $seconds
    local name=$1
    shift
    local xvfb_before ours xvfb_after
    xvfb_before=$(ticks_of "$xvfb")
    (cd "$work" && exec env DISPLAY="$display" SDL_VIDEODRIVER=x11 SDL_RENDER_DRIVER=software \
        SDL_AUDIODRIVER=dummy "$@") >/dev/null 2>&1 &
    local pid=$!
    sleep 0.5
    # The mouse off every button, so nothing hovers.
    DISPLAY="$display" xdotool mousemove 640 1010 2>/dev/null || true
    sleep "$seconds"
    ours=$(ticks_of "$pid")
    xvfb_after=$(ticks_of "$xvfb")
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    own[$name]+="$(seconds_of "$ours") "
    xserver[$name]+="$(seconds_of $((xvfb_after - xvfb_before))) "
    both[$name]+="$(seconds_of $((ours + xvfb_after - xvfb_before))) "
}

median() {
    tr ' ' '\n' | grep . | sort -n |
        awk '{v[NR] = $1} END {printf "%.2f", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

declare -A own xserver both
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
names=(reference reference-native static countdown demo static-full demo-full)
for ((round = 1; round <= rounds; ++round)); do
    run reference "$PWD/$reference" $((seconds + 2))
    SDL_FRAMEBUFFER_ACCELERATION=0 run reference-native "$PWD/$reference" $((seconds + 2))
    run static "$PWD/$kel" --data "$work/static.dat" --windowed
    run countdown "$PWD/$kel" --data "$work/plain.dat" --windowed
    run demo "$PWD/$kel" --data "$PWD/$demo" --windowed
    run static-full "$PWD/$kel" --data "$work/static.dat" --windowed --full-frames
    run demo-full "$PWD/$kel" --data "$PWD/$demo" --windowed --full-frames
done

[[ $rounds -gt 1 ]] && echo "CPU seconds per ${seconds} s, medians of $rounds interleaved rounds"
echo "load average (1, 5, 15 min) $load_before before, $(cut -d' ' -f1-3 /proc/loadavg) after, on $(nproc) cores"
printf '%-18s %9s %9s %9s %13s\n' run program "X server" total "of reference"
# Each column its own median: the total's is that of the rounds' totals.
declare -A total
for name in "${names[@]}"; do
    p=$(echo "${own[$name]}" | median)
    x=$(echo "${xserver[$name]}" | median)
    total[$name]=$(echo "${both[$name]}" | median)
    printf '%-18s %9s %9s %9s %12s%%\n' "$name" "$p" "$x" "${total[$name]}" \
        "$(awk -v a="${total[$name]}" -v b="${total[reference]}" 'BEGIN {printf "%.1f", 100 * a / b}')"
done
[[ $rounds -gt 1 ]] && for name in "${names[@]}"; do
    echo "$name: program ${own[$name]}; X server ${xserver[$name]}"
done
exit 0
