// The board's terminal in the browser: a fixed grid of 80 x 25 whose font
// grows or shrinks with the window, the caller's line over a WebSocket
// (binary messages both ways, UTF-8), and a line that offers to connect
// again once the connection is closed.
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
  var term = new Terminal({
    cols: COLS,
    rows: ROWS,
    scrollback: 0,
    fontSize: 16,
    fontFamily: '"DejaVu Sans Mono", "Liberation Mono", "Courier New", monospace',
    // Bold is the PC's bright colour, not a heavier face.
    fontWeight: "normal",
    fontWeightBold: "normal",
    drawBoldTextInBrightColors: true,
    lineHeight: 1,
    letterSpacing: 0,
    // Box and block characters drawn by the terminal itself, so that
    // neighbouring cells meet without gaps whatever the font.
    customGlyphs: true,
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

  // The largest font with which all 80 x 25 cells fit the window.  Cell
  // sizes are whole device pixels, so the first guess is refined in small
  // steps.
  function fit() {
    var screen = term.element && term.element.querySelector(".xterm-screen");
    if (!screen) return;
    var width = window.innerWidth;
    var height = window.innerHeight;
    var size = term.options.fontSize;
    var shownWidth = screen.offsetWidth;
    var shownHeight = screen.offsetHeight;
    if (!shownWidth || !shownHeight) return;
    var guess = Math.max(4, Math.floor(size * Math.min(width / shownWidth, height / shownHeight) * 4) / 4);
    if (guess !== size) term.options.fontSize = guess;
    for (var step = 0; step < 40; step++) {
      if (screen.offsetWidth <= width && screen.offsetHeight <= height) break;
      if (term.options.fontSize <= 4) break;
      term.options.fontSize = term.options.fontSize - 0.25;
    }
  }

  function send(bytes) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(bytes);
  }

  function sendSize() {
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(JSON.stringify({ cols: term.cols, rows: term.rows }));
    }
  }

  term.onData(function (text) {
    send(encoder.encode(text));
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
  window.addEventListener("resize", function () {
    fit();
    sendSize();
  });

  // What a test of the page reads.
  window.pelorand = {
    terminal: term,
    renderer: function () { return renderer; },
    connected: function () { return socket !== null && socket.readyState === WebSocket.OPEN; }
  };

  fit();
  connect();
})();
