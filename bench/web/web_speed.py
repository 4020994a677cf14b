#!/usr/bin/env python3
"""Speed of the web invitation in headless Chromium (Debian's), measured, not judged:

- start-up: from the page's start to its first frame, the median of five loads;
- the busiest frame: the longest the engine's frame step took (the player's own frame
  timer, window.kelStatus.longestFrame) while pages turn with every effect running;
- a still page: the browser's task time over ten seconds on a page where nothing moves,
  beside the same page with only an empty animation-frame loop (the browser's own).

    bench/web/web_speed.py --page invitation.html --still still.html [--cpus 0,1]

The still page is an invitation of a presentation without effects (test-web.sh makes
one the same way)."""

import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..',
                                'tests', 'web'))
from browser_test import Browser  # noqa: E402

EMPTY_LOOP = ('data:text/html,<canvas width=1280 height=1024></canvas><script>'
              'function f(){requestAnimationFrame(f)}f()</script>')


def task_seconds(browser, seconds):
    def total():
        metrics = browser.send('Performance.getMetrics')['metrics']
        return next(m['value'] for m in metrics if m['name'] == 'TaskDuration')
    before = total()
    time.sleep(seconds)
    return total() - before


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--page', required=True)
    parser.add_argument('--still', required=True)
    parser.add_argument('--cpus')
    parser.add_argument('--chromium', default='chromium')
    args = parser.parse_args()
    work = os.path.dirname(os.path.abspath(args.page))
    url = 'file://' + os.path.abspath(args.page)

    starts = []
    for _ in range(5):
        b = Browser(args.chromium, work, args.cpus)
        try:
            b.viewport(1280, 1024)
            b.open(url)
            starts.append(b.wait_for('window.kelStatus && window.kelStatus.firstFrame', 60))
        finally:
            b.close()
    print('start-up to the first frame: median %.0f ms (%s)' %
          (statistics.median(starts), ', '.join('%.0f' % s for s in starts)))

    b = Browser(args.chromium, work, args.cpus)
    try:
        b.viewport(1280, 1024)
        b.open(url)
        b.wait_for('window.kelStatus && window.kelStatus.firstFrame', 60)
        time.sleep(3)
        for _ in range(4):  # page turns: both fades over the scroller, ticker and slideshow
            b.key(0x27, 'ArrowRight')
            time.sleep(1.2)
        print('busiest frame: %.2f ms' % (b.evaluate('window.kelStatus.longestFrame') or 0))
    finally:
        b.close()

    for name, target in (('still page', 'file://' + os.path.abspath(args.still)),
                         ('empty animation-frame loop', EMPTY_LOOP)):
        b = Browser(args.chromium, work, args.cpus)
        try:
            b.viewport(1280, 1024)
            b.send('Performance.enable')
            b.open(target)
            time.sleep(4)  # past the first page's fade
            print('%s: %.3f s of tasks in 10 s' % (name, task_seconds(b, 10)))
        finally:
            b.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())
