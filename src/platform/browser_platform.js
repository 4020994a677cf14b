// The page side of the browser platform (browser_platform.cpp): the canvas that shows
// the frame, fitted into the viewport; input turned into the engine's events in frame
// coordinates; full screen; the page's title; its one-line messages and the quiet
// screen at the end; the "click for sound" sign while the browser holds the sound back.
mergeInto(LibraryManager.library, {
  $KelPage: {
    canvas: null,
    context: null,
    image: null,
    events: [],
    ended: false,
    sign: null,
    // Event kinds as the engine numbers them (platform.h), and the page's own.
    kMove: 0, kLeft: 1, kRight: 2, kKey: 3, kCommand: 4, kViewport: 100,

    push: function(kind, x, y, key, command) {
      if (!KelPage.ended) KelPage.events.push([kind, x | 0, y | 0, key | 0, command | 0]);
    },

    // The frame pixel under a point of the page, or null beside the frame.
    framePoint: function(clientX, clientY) {
      var box = KelPage.canvas.getBoundingClientRect();
      if (box.width <= 0 || box.height <= 0) return null;
      var x = Math.floor((clientX - box.left) * KelPage.canvas.width / box.width);
      var y = Math.floor((clientY - box.top) * KelPage.canvas.height / box.height);
      if (x < 0 || y < 0 || x >= KelPage.canvas.width || y >= KelPage.canvas.height) return null;
      return [x, y];
    },

    // Windows virtual-key codes, which a browser's keyCode mostly is already.
    virtualKey: function(e) {
      var code = e.keyCode | 0;
      if (code === 59) return 0xBA;  // ; and = as some browsers number them
      if (code === 61) return 0xBB;
      if (code === 173) return 0xBD;
      if (code >= 0x08 && code <= 0xDE) return code;
      return 0;
    },

    element: function(id, css) {
      var el = document.getElementById(id);
      if (!el) {
        el = document.createElement('div');
        el.id = id;
        document.body.appendChild(el);
      }
      el.style.cssText = css;
      return el;
    },

    open: function(width, height) {
      var style = document.documentElement.style;
      style.background = '#000';
      style.height = '100%';
      style.overflow = 'hidden';
      document.body.style.cssText = 'margin:0;height:100%;overflow:hidden;background:#000;';
      var canvas = document.getElementById('kel');
      if (!canvas) {
        canvas = document.createElement('canvas');
        canvas.id = 'kel';
        document.body.appendChild(canvas);
      }
      canvas.width = width;
      canvas.height = height;
      // Fixed and of no size until fitted, so it never widens a phone's layout viewport.
      canvas.style.cssText = 'position:fixed;left:0;top:0;width:0;height:0;display:block;' +
        'touch-action:none;outline:none;';
      canvas.tabIndex = 0;
      KelPage.canvas = canvas;
      KelPage.context = canvas.getContext('2d', {alpha: false});
      if (!KelPage.context) return 0;

      canvas.addEventListener('pointermove', function(e) {
        if (e.pointerType === 'touch') return;
        var p = KelPage.framePoint(e.clientX, e.clientY);
        if (p) KelPage.push(KelPage.kMove, p[0], p[1]);
      });
      canvas.addEventListener('pointerdown', function(e) {
        var p = KelPage.framePoint(e.clientX, e.clientY);
        e.preventDefault();
        canvas.focus({preventScroll: true});
        if (!p) return;
        // A tap is a click at the frame pixel under it.
        if (e.pointerType === 'touch' || e.button === 0) {
          KelPage.push(KelPage.kMove, p[0], p[1]);
          KelPage.push(KelPage.kLeft, p[0], p[1]);
        } else if (e.button === 2) {
          KelPage.push(KelPage.kRight, p[0], p[1]);
        }
      });
      canvas.addEventListener('contextmenu', function(e) { e.preventDefault(); });
      window.addEventListener('keydown', function(e) {
        if (e.altKey && e.keyCode === 13) {
          KelPage.push(KelPage.kCommand, 0, 0, 0, 107);  // full screen or back
        } else if (e.altKey && (e.keyCode === 191 || e.key === '?' || e.key === '/')) {
          KelPage.push(KelPage.kCommand, 0, 0, 0, 104);
        } else if (e.ctrlKey || e.metaKey || e.altKey) {
          return;  // the browser's own shortcuts
        } else {
          var key = KelPage.virtualKey(e);
          if (key === 0) return;
          KelPage.push(KelPage.kKey, 0, 0, key);
        }
        e.preventDefault();
      });
      var refit = function() { KelPage.push(KelPage.kViewport, 0, 0); };
      window.addEventListener('resize', refit);
      window.addEventListener('orientationchange', refit);
      document.addEventListener('fullscreenchange', function() {
        refit();
        // Leaving by the browser's own key: the engine leaves too.
        if (!document.fullscreenElement && KelPage.inFullScreen) {
          KelPage.inFullScreen = false;
          KelPage.push(KelPage.kCommand, 0, 0, 0, 107);
        }
      });
      KelPage.watchPixelRatio(refit);
      return 1;
    },

    // A change of the device pixel ratio (zoom, another screen) refits the frame.
    watchPixelRatio: function(refit) {
      if (!window.matchMedia) return;
      var query = window.matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
      var changed = function() {
        refit();
        KelPage.watchPixelRatio(refit);
      };
      if (query.addEventListener) query.addEventListener('change', changed, {once: true});
    },

    // The small sign while the browser holds the sound back; it goes when sound runs.
    watchSound: function() {
      var sdl = Module['SDL2'];
      var audio = sdl && sdl.audioContext;
      if (!audio) return;
      var update = function() {
        if (audio.state === 'running') {
          if (KelPage.sign) KelPage.sign.style.display = 'none';
          return;
        }
        if (KelPage.ended) return;
        if (!KelPage.sign) {
          KelPage.sign = KelPage.element('kel-sound',
            'position:fixed;right:12px;bottom:10px;padding:3px 9px;border-radius:10px;' +
            'font:13px sans-serif;color:#bbb;background:rgba(0,0,0,0.55);' +
            'pointer-events:none;z-index:2;');
          KelPage.sign.textContent = 'click for sound';
        }
        KelPage.sign.style.display = 'block';
      };
      audio.addEventListener('statechange', update);
      var resume = function() { if (audio.state !== 'running') audio.resume(); };
      ['pointerdown', 'keydown', 'touchend'].forEach(function(name) {
        window.addEventListener(name, resume, true);
      });
      update();
    },

    message: function(text, colour) {
      var box = KelPage.element('kel-message',
        'position:fixed;left:0;right:0;top:45%;text-align:center;font:15px sans-serif;' +
        'color:' + colour + ';white-space:nowrap;overflow:hidden;text-overflow:ellipsis;z-index:3;');
      box.textContent = text;
    },
  },

  // SDL's audio (in EM_ASM code, which asks for nothing) uses two of emscripten's
  // functions: they come in with the page.
  kel_page_open__deps: ['$KelPage', '$autoResumeAudioContext', '$dynCall'],
  kel_page_open: function(width, height) {
    return KelPage.open(width, height);
  },

  kel_page_poll__deps: ['$KelPage'],
  kel_page_poll: function(out) {
    var event = KelPage.events.shift();
    if (!event) return 0;
    for (var i = 0; i < 5; i++) HEAP32[(out >> 2) + i] = event[i];
    return 1;
  },

  // The viewport in device pixels, and the ratio of device to CSS pixels times 1000.
  kel_page_viewport: function(out) {
    var ratio = window.devicePixelRatio || 1;
    HEAP32[out >> 2] = Math.round(window.innerWidth * ratio);
    HEAP32[(out >> 2) + 1] = Math.round(window.innerHeight * ratio);
    HEAP32[(out >> 2) + 2] = Math.round(ratio * 1000);
  },

  // Puts the canvas at a rectangle of device pixels; `sharp` shows whole pixels.
  kel_page_place__deps: ['$KelPage'],
  kel_page_place: function(x, y, width, height, ratioMilli, sharp) {
    var ratio = ratioMilli / 1000;
    var style = KelPage.canvas.style;
    style.left = (x / ratio) + 'px';
    style.top = (y / ratio) + 'px';
    style.width = (width / ratio) + 'px';
    style.height = (height / ratio) + 'px';
    style.imageRendering = sharp ? 'pixelated' : 'auto';
  },

  // Copies a rectangle of the RGBA frame at `pixels` (canvas-sized rows) to the canvas.
  kel_page_present__deps: ['$KelPage'],
  kel_page_present: function(pixels, x, y, width, height) {
    var canvas = KelPage.canvas;
    var bytes = canvas.width * canvas.height * 4;
    // A grown heap is a new buffer: the view is made again.
    if (!KelPage.image || KelPage.image.data.buffer !== HEAPU8.buffer ||
        KelPage.image.data.byteOffset !== pixels) {
      KelPage.image = new ImageData(new Uint8ClampedArray(HEAPU8.buffer, pixels, bytes),
                                    canvas.width, canvas.height);
    }
    KelPage.context.putImageData(KelPage.image, 0, 0, x, y, width, height);
    // Milliseconds from the page's start to its first frame.
    if (!KelPage.shown) {
      KelPage.shown = true;
      if (window.kelStatus) window.kelStatus.firstFrame = performance.now();
    }
  },

  kel_page_title: function(text) {
    document.title = UTF8ToString(text);
  },

  kel_page_full_screen_enabled: function() {
    return document.fullscreenEnabled ? 1 : 0;
  },

  kel_page_enter_full_screen__deps: ['$KelPage'],
  kel_page_enter_full_screen: function() {
    var root = document.documentElement;
    if (!root.requestFullscreen) return 0;
    KelPage.inFullScreen = true;
    // A refusal (no user gesture, a frame that forbids it) takes the engine back out.
    var refused = function() {
      if (!KelPage.inFullScreen) return;
      KelPage.inFullScreen = false;
      KelPage.push(KelPage.kCommand, 0, 0, 0, 107);
    };
    try {
      var request = root.requestFullscreen();
      if (request && request.catch) request.catch(refused);
    } catch (e) {
      KelPage.inFullScreen = false;
      return 0;
    }
    return 1;
  },

  kel_page_leave_full_screen__deps: ['$KelPage'],
  kel_page_leave_full_screen: function() {
    KelPage.inFullScreen = false;
    if (document.fullscreenElement && document.exitFullscreen) document.exitFullscreen();
  },

  kel_page_message__deps: ['$KelPage'],
  kel_page_message: function(text) {
    KelPage.message(UTF8ToString(text), '#ddd');
  },

  // The end: a page cannot close itself, so it goes quiet and says so.
  kel_page_end__deps: ['$KelPage'],
  kel_page_end: function() {
    KelPage.ended = true;
    KelPage.events.length = 0;
    if (document.fullscreenElement && document.exitFullscreen) document.exitFullscreen();
    if (KelPage.canvas) KelPage.canvas.style.display = 'none';
    if (KelPage.sign) KelPage.sign.style.display = 'none';
    KelPage.message('the invitation has ended', '#777');
  },

  // No sound at all (no audio in this browser, or refused): one quiet line in the corner.
  kel_page_no_sound__deps: ['$KelPage'],
  kel_page_no_sound: function(reason) {
    var line = KelPage.element('kel-sound',
      'position:fixed;right:12px;bottom:10px;font:13px sans-serif;color:#999;' +
      'pointer-events:none;z-index:2;');
    line.textContent = 'no sound: ' + UTF8ToString(reason);
  },

  kel_page_watch_sound__deps: ['$KelPage'],
  kel_page_watch_sound: function() {
    KelPage.watchSound();
  },
});
