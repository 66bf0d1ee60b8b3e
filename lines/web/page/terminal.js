// The board's terminal in the browser: a fixed grid of 80 x 25 whose font
// grows or shrinks so that the grid fits the visible part of the page (a
// phone's on-screen keyboard takes some of it), a bar of the keys a phone
// lacks, the caller's line over a WebSocket (binary messages both ways,
// UTF-8), and a line that offers to connect again once the connection is
// closed.
"use strict";
(function () {
  var COLS = 80;
  var ROWS = 25;
  // The PC's sixteen colours, which the board's screens are drawn in.
  var theme = {
    background: "#000000", foreground: "#aaaaaa", cursor: "#aaaaaa", cursorAccent: "#000000",
    black: "#000000", red: "#aa0000", green: "#00aa00", yellow: "#aa5500",
    blue: "#0000aa", magenta: "#aa00aa", cyan: "#00aaaa", white: "#aaaaaa",
    brightBlack: "#555555", brightRed: "#ff5555", brightGreen: "#55ff55",
    brightYellow: "#ffff55", brightBlue: "#5555ff", brightMagenta: "#ff55ff",
    brightCyan: "#55ffff", brightWhite: "#ffffff"
  };
  var SYSTEM_FONT = '"DejaVu Sans Mono", "Liberation Mono", "Courier New", monospace';
  var BOARD_FONT = "Pelorand Board";
  // The board font comes beside the page (where the sysop keeps it); the
  // terminal measures its cells once it is there, or without it when it
  // does not come.
  var fontFile = document.documentElement.getAttribute("data-board-font");
  if (fontFile && window.FontFace && document.fonts) {
    var face = new FontFace(BOARD_FONT, 'url("' + fontFile + '")');
    var begun = false;
    var beginOnce = function (loaded) {
      if (begun) return;
      begun = true;
      if (loaded) document.fonts.add(face);
      begin(loaded);
    };
    face.load().then(function () { beginOnce(true); }, function () { beginOnce(false); });
    setTimeout(function () { beginOnce(false); }, 3000);
  } else {
    begin(false);
  }

  function begin(board) {
    var term = new Terminal({
      cols: COLS,
      rows: ROWS,
      scrollback: 0,
      fontSize: 16,
      fontFamily: board ? '"' + BOARD_FONT + '", ' + SYSTEM_FONT : SYSTEM_FONT,
      // Bold is the PC's bright colour, not a heavier face.
      fontWeight: "normal",
      fontWeightBold: "normal",
      drawBoldTextInBrightColors: true,
      lineHeight: 1,
      letterSpacing: 0,
      // The board font draws box and block characters itself, as the PC
      // did; with another font the terminal draws them, so that neighbouring
      // cells meet without gaps whatever the font.
      customGlyphs: !board,
      cursorBlink: false,
      theme: theme
    });
    var closedLine = document.getElementById("closed");
    var againButton = document.getElementById("again");
    var encoder = new TextEncoder();
    var socket = null;
    var renderer = "dom";

    term.open(document.getElementById("terminal"));
    if (window.WebglAddon) {
      try {
        var webgl = new WebglAddon.WebglAddon();
        webgl.onContextLoss(function () {
          webgl.dispose();
          renderer = "dom";
          fit();
        });
        term.loadAddon(webgl);
        renderer = "webgl";
      } catch (e) {
        renderer = "dom";  // no WebGL 2 here: the DOM renderer stays
      }
    }

    var screenBox = document.getElementById("screen");
    var bar = document.getElementById("bar");
    var keys = document.getElementById("keys");
    var keysToggle = document.getElementById("keys-toggle");
    var hint = document.getElementById("hint");
    // Below this many pixels a cell is hard to read: a phone held upright is
    // told that turning it gives larger letters.
    var SMALL_CELL = 5;

    // The part of the page that is visible: the visual viewport where the
    // browser has one (it shrinks when the on-screen keyboard opens, and
    // moves when the page is zoomed), less the bar at its bottom.
    function visibleArea() {
      var view = window.visualViewport;
      var area = view
        ? { left: view.offsetLeft, top: view.offsetTop, width: view.width, height: view.height }
        : { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
      bar.style.left = area.left + "px";
      bar.style.width = area.width + "px";
      bar.style.right = "auto";
      bar.style.bottom = "auto";
      bar.style.top = (area.top + area.height - bar.offsetHeight) + "px";
      area.height = Math.max(1, area.height - bar.offsetHeight);
      return area;
    }

    // The largest font with which all 80 x 25 cells fit the visible area,
    // the grid in its middle.  Cell sizes are whole device pixels, so the
    // first guess is refined in small steps.
    function fit() {
      var screen = term.element && term.element.querySelector(".xterm-screen");
      if (!screen) return;
      // Pinch-zoomed in: the caller looks closer at the grid as it was fitted.
      if (window.visualViewport && window.visualViewport.scale > 1.01) return;
      var area = visibleArea();
      screenBox.style.left = area.left + "px";
      screenBox.style.top = area.top + "px";
      screenBox.style.width = area.width + "px";
      screenBox.style.height = area.height + "px";
      var width = area.width;
      var height = area.height;
      var size = term.options.fontSize;
      var shownWidth = screen.offsetWidth;
      var shownHeight = screen.offsetHeight;
      if (!shownWidth || !shownHeight) return;
      var guess = Math.max(2, Math.floor(size * Math.min(width / shownWidth, height / shownHeight) * 4) / 4);
      if (guess !== size) term.options.fontSize = guess;
      // Larger while it still fits (the guess may be low), then smaller
      // until it fits.
      for (var grow = 0; grow < 40; grow++) {
        if (screen.offsetWidth > width || screen.offsetHeight > height) break;
        term.options.fontSize = term.options.fontSize + 0.25;
      }
      for (var step = 0; step < 80; step++) {
        if (screen.offsetWidth <= width && screen.offsetHeight <= height) break;
        if (term.options.fontSize <= 2) break;
        term.options.fontSize = term.options.fontSize - 0.25;
      }
      hint.hidden = !(screen.offsetWidth / COLS < SMALL_CELL && area.height > area.width);
    }

    // What each key of the bar sends: what the keyboard's key sends, the
    // cursor keys as the terminal's mode has them.
    function keyBytes(name) {
      var cursor = term.modes && term.modes.applicationCursorKeysMode ? "\x1bO" : "\x1b[";
      switch (name) {
        case "esc": return "\x1b";
        case "tab": return "\t";
        case "enter": return "\r";
        case "backspace": return "\x7f";
        case "up": return cursor + "A";
        case "down": return cursor + "B";
        case "right": return cursor + "C";
        case "left": return cursor + "D";
        case "home": return cursor + "H";
        case "end": return cursor + "F";
      }
      return "";
    }

    var ctrlButton = keys.querySelector('[data-key="ctrl"]');
    var ctrlHeld = false;
    function holdCtrl(on) {
      ctrlHeld = on;
      ctrlButton.setAttribute("aria-pressed", on ? "true" : "false");
    }
    // Ctrl with the next letter typed: its control character.
    function withCtrl(text) {
      if (!ctrlHeld || text.length !== 1) return text;
      var code = text.toUpperCase().charCodeAt(0);
      holdCtrl(false);
      if (code >= 64 && code <= 95) return String.fromCharCode(code - 64);
      if (text === "?") return "\x7f";
      return text;
    }

    keys.addEventListener("mousedown", function (event) {
      event.preventDefault();  // the terminal keeps the focus (and the phone its keyboard)
    });
    keys.addEventListener("click", function (event) {
      var button = event.target.closest("button");
      if (!button) return;
      var name = button.getAttribute("data-key");
      if (name === "ctrl") {
        holdCtrl(!ctrlHeld);
      } else {
        holdCtrl(false);
        send(encoder.encode(keyBytes(name)));
      }
      term.focus();
    });

    function showKeys(on) {
      keys.hidden = !on;
      keysToggle.setAttribute("aria-pressed", on ? "true" : "false");
      fit();
    }
    keysToggle.addEventListener("mousedown", function (event) { event.preventDefault(); });
    keysToggle.addEventListener("click", function () {
      showKeys(keys.hidden);
    });
    // Tapping the grid gives the terminal the focus: a phone opens its
    // keyboard for it.
    screenBox.addEventListener("click", function () { term.focus(); });

    function send(bytes) {
      if (socket && socket.readyState === WebSocket.OPEN) socket.send(bytes);
    }

    function sendSize() {
      if (socket && socket.readyState === WebSocket.OPEN) {
        socket.send(JSON.stringify({ cols: term.cols, rows: term.rows }));
      }
    }

    term.onData(function (text) {
      send(encoder.encode(withCtrl(text)));
    });
    term.onBinary(function (text) {
      var bytes = new Uint8Array(text.length);
      for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 255;
      send(bytes);
    });

    // The WebSocket beside this page, wherever a proxy put it.
    function socketAddress() {
      var address = new URL("ws", window.location.href);
      address.protocol = address.protocol === "https:" ? "wss:" : "ws:";
      address.hash = "";
      address.search = "";
      return address.href;
    }

    function connect() {
      closedLine.hidden = true;
      socket = new WebSocket(socketAddress());
      socket.binaryType = "arraybuffer";
      socket.onopen = function () {
        sendSize();
        term.focus();
      };
      socket.onmessage = function (event) {
        if (typeof event.data !== "string") term.write(new Uint8Array(event.data));
      };
      socket.onclose = function () {
        socket = null;
        closedLine.hidden = false;
        againButton.focus();
      };
    }

    againButton.addEventListener("click", function () {
      term.reset();
      connect();
    });
    function refit() {
      fit();
      sendSize();
    }
    window.addEventListener("resize", refit);
    window.addEventListener("orientationchange", refit);
    if (window.visualViewport) {
      window.visualViewport.addEventListener("resize", refit);
      window.visualViewport.addEventListener("scroll", fit);
    }

    // What a test of the page reads.
    window.pelorand = {
      terminal: term,
      renderer: function () { return renderer; },
      font: board ? "board" : "system",
      connected: function () { return socket !== null && socket.readyState === WebSocket.OPEN; }
    };

    // A touch device has no Esc, Tab or cursor keys of its own: the bar
    // shows them from the start; elsewhere they are behind the toggle.
    var touch = window.matchMedia && window.matchMedia("(pointer: coarse)").matches;
    showKeys(Boolean(touch || navigator.maxTouchPoints > 0));
    connect();
  }
})();
