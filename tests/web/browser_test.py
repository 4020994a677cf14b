#!/usr/bin/env python3
"""The web invitation in Debian's Chromium, headless, driven through the DevTools
protocol: pages opened from the disk and from a server on 127.0.0.1, compared with
the Linux build's headless frames; clicks, taps and keys; a phone's portrait
viewport; full screen; sound after the first click; the one-line messages for a
damaged page, a missing data file and a browser without sound; start-up time.

    browser_test.py --page invitation.html --site SITE --frames FOLDER --work FOLDER

FOLDER of frames: PNGs of the Linux headless run (first.png: the first page after
its fade, right.png: after one Right key, programme.png: after opening the
programme). Prints PASS/FAIL per check and exits non-zero when one failed."""

import argparse
import base64
import functools
import http.server
import json
import os
import shutil
import socketserver
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import websocket  # python3-websocket

# The page region of the demo, where text and pictures stand still once faded in.
PAGE_CROP = (300, 140, 700, 690)
WIDTH, HEIGHT = 1280, 1024


class Browser:
    """One headless Chromium with one page, spoken to over its DevTools socket."""

    def __init__(self, chromium, work, cpus=None):
        self.profile = tempfile.mkdtemp(dir=work, prefix='profile-')
        pinned = ['taskset', '-c', cpus] if cpus else []
        self.process = subprocess.Popen(
            pinned + [chromium, '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
             '--no-default-browser-check', '--mute-audio', '--remote-debugging-port=0',
             '--user-data-dir=' + self.profile, '--allow-file-access-from-files=false',
             'about:blank'],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, 'DevToolsActivePort')
        deadline = time.time() + 60
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if time.time() > deadline or self.process.poll() is not None:
                raise RuntimeError('chromium did not start')
            time.sleep(0.1)
        port = open(port_file).read().split()[0]
        targets = json.load(urllib.request.urlopen('http://127.0.0.1:%s/json' % port))
        page = next(t for t in targets if t['type'] == 'page')
        self.socket = websocket.create_connection(page['webSocketDebuggerUrl'], timeout=60,
                                                  suppress_origin=True)
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.socket.close()
        finally:
            self.process.kill()
            self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)

    def send(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({'id': self.next_id, 'method': method, 'params': params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get('id') == self.next_id:
                if 'error' in message:
                    raise RuntimeError('%s: %s' % (method, message['error']))
                return message.get('result', {})
            self.events.append(message)

    def evaluate(self, expression):
        result = self.send('Runtime.evaluate', expression=expression, returnByValue=True,
                           awaitPromise=True)
        if 'exceptionDetails' in result:
            raise RuntimeError('%s: %s' % (expression, result['exceptionDetails']))
        return result['result'].get('value')

    def viewport(self, width, height, ratio=1, mobile=False):
        self.send('Emulation.setDeviceMetricsOverride', width=width, height=height,
                  deviceScaleFactor=ratio, mobile=mobile)
        if mobile:
            self.send('Emulation.setTouchEmulationEnabled', enabled=True, maxTouchPoints=5)

    def open(self, url, before=None):
        self.send('Page.enable')
        self.send('Runtime.enable')
        if before:
            self.send('Page.addScriptToEvaluateOnNewDocument', source=before)
        self.send('Page.navigate', url=url)

    def wait_for(self, expression, seconds=30):
        deadline = time.time() + seconds
        while time.time() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.1)
        raise RuntimeError('timed out waiting for ' + expression)

    def screenshot(self, path):
        data = self.send('Page.captureScreenshot', format='png')['data']
        with open(path, 'wb') as out:
            out.write(base64.b64decode(data))

    def click(self, x, y, button='left'):
        for kind in ('mouseMoved', 'mousePressed', 'mouseReleased'):
            self.send('Input.dispatchMouseEvent', type=kind, x=x, y=y, button=button,
                      buttons=1 if button == 'left' else 2, clickCount=1)

    def tap(self, x, y):
        point = [{'x': x, 'y': y}]
        self.send('Input.dispatchTouchEvent', type='touchStart', touchPoints=point)
        self.send('Input.dispatchTouchEvent', type='touchEnd', touchPoints=[])

    def key(self, code, name, alt=False):
        modifiers = 1 if alt else 0
        for kind in ('rawKeyDown', 'keyUp'):
            self.send('Input.dispatchKeyEvent', type=kind, windowsVirtualKeyCode=code,
                      code=name, key=name, modifiers=modifiers)


# Records the loudest sample the page plays: every node connected to the speakers is
# also connected to an analyser.
SOUND_PROBE = r'''
(function () {
  var connect = AudioNode.prototype.connect;
  window.kelPeak = function () { return 0; };
  AudioNode.prototype.connect = function (target) {
    if (target instanceof AudioDestinationNode && !this.context.kelAnalyser) {
      var analyser = this.context.createAnalyser();
      analyser.fftSize = 2048;
      this.context.kelAnalyser = analyser;
      connect.call(this, analyser);
      var samples = new Float32Array(analyser.fftSize);
      var peak = 0;
      setInterval(function () {
        analyser.getFloatTimeDomainData(samples);
        for (var i = 0; i < samples.length; i++) peak = Math.max(peak, Math.abs(samples[i]));
      }, 20);
      window.kelPeak = function () { return peak; };
      window.kelAudioState = function () { return analyser.context.state; };
    }
    return connect.apply(this, arguments);
  };
})();
'''

NO_AUDIO = 'delete window.AudioContext; delete window.webkitAudioContext;'


def differing_pixels(expected, shot, crop, work, name):
    """Pixels of `crop` that differ between a frame and a screenshot (ImageMagick)."""
    x, y, w, h = crop
    geometry = '%dx%d+%d+%d' % (w, h, x, y)
    a = os.path.join(work, name + '-expected.png')
    b = os.path.join(work, name + '-shot.png')
    subprocess.run(['convert', expected, '-crop', geometry, '+repage', a], check=True)
    subprocess.run(['convert', shot, '-crop', geometry, '+repage', b], check=True)
    result = subprocess.run(['compare', '-metric', 'AE', a, b, 'null:'],
                            capture_output=True, text=True)
    return int(float(result.stderr.split()[0]))


def mean_difference(expected, shot, box, work, name):
    """Mean absolute difference (0..1) over the page region of a frame scaled into `box`
    of a screenshot."""
    x, y, w, h = box
    cx, cy, cw, ch = PAGE_CROP
    region = (round(x + cx * w / WIDTH), round(y + cy * h / HEIGHT), round(cw * w / WIDTH),
              round(ch * h / HEIGHT))
    a = os.path.join(work, name + '-expected.png')
    b = os.path.join(work, name + '-shot.png')
    subprocess.run(['convert', expected, '-crop', '%dx%d+%d+%d' % (cw, ch, cx, cy), '+repage',
                    '-resize', '%dx%d!' % region[2:], a], check=True)
    subprocess.run(['convert', shot, '-crop', '%dx%d+%d+%d' % (region[2], region[3], region[0],
                    region[1]), '+repage', b], check=True)
    result = subprocess.run(['compare', '-metric', 'MAE', a, b, 'null:'],
                            capture_output=True, text=True)
    return float(result.stderr.split('(')[1].rstrip(')'))


class Server:
    """A static server for a folder on 127.0.0.1."""

    def __init__(self, folder):
        handler = functools.partial(Quiet, directory=folder)
        self.httpd = socketserver.TCPServer(('127.0.0.1', 0), handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, name):
        return 'http://127.0.0.1:%d/%s' % (self.port, name)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


STARTED = 'window.kelStatus && window.kelStatus.firstFrame'
FAILED = 'window.kelStatus && window.kelStatus.failed'


def settle(browser, seconds=2.5):
    """Lets the page's cross-fade end (32 frames) with time to spare."""
    browser.wait_for(STARTED)
    time.sleep(seconds)


def pixels_off(browser, url, act, expected, frames, work, name):
    """How many pixels of the page, settled and then after `act` (when given), differ
    from the Linux frame `expected`."""
    browser.open(url)
    settle(browser)
    if act:
        act()
        time.sleep(2.5)
    shot = os.path.join(work, name + '.png')
    browser.screenshot(shot)
    return differing_pixels(os.path.join(frames, expected), shot, PAGE_CROP, work, name)


def first_page_equal(browser, url, frames, work, name):
    browser.viewport(WIDTH, HEIGHT)
    differ = pixels_off(browser, url, None, 'first.png', frames, work, name)
    print('%s: %d pixels of the page differ from the Linux frame' % (name, differ))
    assert differ == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--page', required=True)
    parser.add_argument('--site', required=True)
    parser.add_argument('--frames', required=True)
    parser.add_argument('--work', required=True)
    parser.add_argument('--chromium', default='chromium')
    parser.add_argument('--cpus', help='the processors the browser runs on (taskset -c)')
    args = parser.parse_args()
    page = os.path.abspath(args.page)
    frames = os.path.abspath(args.frames)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    server = Server(os.path.dirname(page))
    site_server = Server(os.path.abspath(args.site))
    results = []

    def check(name, test):
        browser = Browser(args.chromium, work, args.cpus)
        try:
            test(browser)
            results.append(True)
            print('PASS', name)
        except Exception as e:  # every failure is reported, the other checks still run
            results.append(False)
            print('FAIL %s: %s' % (name, e))
        finally:
            browser.close()
        sys.stdout.flush()

    file_url = 'file://' + page
    page_url = server.url(os.path.basename(page))

    check('first_page_from_file', lambda b: first_page_equal(b, file_url, frames, work, 'file'))
    check('first_page_from_server', lambda b: first_page_equal(b, page_url, frames, work, 'server'))
    check('first_page_from_site_folder',
          lambda b: first_page_equal(b, site_server.url('index.html'), frames, work, 'site'))

    def key_turns_page(b):
        b.viewport(WIDTH, HEIGHT)
        differ = pixels_off(b, file_url, lambda: b.key(0x27, 'ArrowRight'), 'right.png', frames,
                            work, 'key')
        print('key: %d pixels differ from the Linux frame after Right' % differ)
        assert differ == 0

    check('key_turns_page', key_turns_page)

    def click_opens_programme(b):
        b.viewport(WIDTH, HEIGHT)
        differ = pixels_off(b, file_url, lambda: b.click(60, 310), 'programme.png', frames, work,
                            'click')
        print('click: %d pixels differ from the Linux programme page' % differ)
        assert differ == 0

    check('button_click_opens_programme', click_opens_programme)

    def tap_turns_page(b):
        b.viewport(WIDTH, HEIGHT, 1, mobile=True)
        # A tap on the right half of the page.
        differ = pixels_off(b, file_url, lambda: b.tap(900, 500), 'right.png', frames, work, 'tap')
        print('tap: %d pixels differ from the Linux frame after Right' % differ)
        assert differ == 0

    check('tap_turns_page', tap_turns_page)

    def portrait_phone(b):
        b.viewport(390, 844, 3, mobile=True)
        b.open(file_url)
        settle(b)
        box = b.evaluate('(function(){var r=document.getElementById("kel").getBoundingClientRect();'
                         'return [r.left, r.top, r.width, r.height];})()')
        print('portrait canvas at', box)
        left, top, width, height = box
        assert abs(left) < 0.5 and abs(width - 390) < 0.5
        assert abs(height - 390 * 1024 / 1280) < 1 and abs(top - (844 - height) / 2) < 1
        shot = os.path.join(work, 'portrait.png')
        b.screenshot(shot)
        ratio = 3
        box3 = (round(left * ratio), round(top * ratio), round(width * ratio),
                round(height * ratio))
        mean = mean_difference(os.path.join(frames, 'first.png'), shot, box3, work, 'portrait')
        print('portrait: mean difference %.4f' % mean)
        assert mean < 0.03
        # A tap on the programme button, where it lies on the phone.
        b.tap(left + 60 * width / WIDTH, top + 310 * height / HEIGHT)
        time.sleep(2.5)
        b.screenshot(shot)
        mean = mean_difference(os.path.join(frames, 'programme.png'), shot, box3, work,
                               'portrait-programme')
        print('portrait after the tap: mean difference %.4f from the programme' % mean)
        assert mean < 0.03
        # The first page is not the programme: the comparison tells them apart.
        assert mean_difference(os.path.join(frames, 'first.png'), shot, box3, work,
                               'portrait-first') > 2 * mean

    check('portrait_phone_letterboxes_and_maps_taps', portrait_phone)

    def full_screen(b):
        b.viewport(WIDTH, HEIGHT)
        b.open(file_url)
        settle(b, 0.5)
        b.key(0x0D, 'Enter', alt=True)
        b.wait_for('!!document.fullscreenElement', 10)
        b.key(0x0D, 'Enter', alt=True)
        b.wait_for('!document.fullscreenElement', 10)

    check('alt_enter_enters_full_screen', full_screen)

    def sound_after_click(b):
        b.viewport(WIDTH, HEIGHT)
        b.open(file_url, before=SOUND_PROBE)
        settle(b, 0.5)
        assert b.evaluate('document.getElementById("kel-sound").textContent') == 'click for sound'
        assert b.evaluate('window.kelAudioState()') != 'running'
        b.click(640, 1010)  # below the page, on no button
        b.wait_for('window.kelAudioState() === "running"', 10)
        b.wait_for('window.kelPeak() > 0.01', 15)
        print('peak after the click: %.3f' % b.evaluate('window.kelPeak()'))
        assert b.evaluate('getComputedStyle(document.getElementById("kel-sound")).display') == 'none'

    check('sound_runs_after_a_click', sound_after_click)

    def damaged(b):
        text = open(page).read()
        start = text.index('id="kel-data"')
        start = text.index('>', start) + 1
        middle = start + (text.index('<', start) - start) // 2
        broken = text[:middle] + ('AAAA' if text[middle:middle + 4] != 'AAAA' else 'BBBB') + text[middle + 4:]
        path = os.path.join(work, 'damaged.html')
        open(path, 'w').write(broken)
        b.viewport(WIDTH, HEIGHT)
        b.open('file://' + path)
        message = b.wait_for(FAILED, 20)
        print('damaged page says:', message)
        assert 'damaged' in message

    check('damaged_page_says_so', damaged)

    def missing(b):
        folder = os.path.join(work, 'site-missing')
        shutil.rmtree(folder, ignore_errors=True)
        shutil.copytree(os.path.abspath(args.site), folder)
        os.remove(os.path.join(folder, 'kel.dat'))
        missing_server = Server(folder)
        try:
            b.viewport(WIDTH, HEIGHT)
            b.open(missing_server.url('index.html'))
            message = b.wait_for(FAILED, 20)
            print('missing data file:', message)
            assert 'kel.dat' in message and 'missing' in message
        finally:
            missing_server.close()

    check('missing_data_file_says_so', missing)

    def no_sound(b):
        b.viewport(WIDTH, HEIGHT)
        b.open(file_url, before=NO_AUDIO)
        settle(b)
        line = b.evaluate('document.getElementById("kel-sound").textContent')
        print('without audio:', line)
        assert line.startswith('no sound')
        shot = os.path.join(work, 'no-sound.png')
        b.screenshot(shot)
        differ = differing_pixels(os.path.join(frames, 'first.png'), shot, PAGE_CROP, work,
                                  'no-sound')
        assert differ == 0

    check('no_audio_plays_silently_and_says_so', no_sound)

    server.close()
    site_server.close()
    print('browser: %d passed, %d failed' % (results.count(True), results.count(False)))
    return 0 if all(results) else 1


if __name__ == '__main__':
    sys.exit(main())
