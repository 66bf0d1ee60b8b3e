// One call in a real browser: Debian's chromium, headless, driven by
// playwright-core (nothing downloaded: the system's browser is named).
//
//   node web_browser.js CHROMIUM URL PICTURE.png
//
// Opens the board's page, logs in as Anna Berg, opens the editor, types
// "Lübeck" into City and confirms it, saves a picture of the form as the
// browser shows it, checks the grid's fit on a desktop of another shape
// and with the keys shown, leaves the editor with Esc, says goodbye, and
// checks the line that offers to connect again and that connecting again
// works.  Then a phone: Ben Ode's login and "Kiel" into City with the key
// bar and typed text only, a picture of it (PICTURE-phone.png), the grid's
// fit with the keyboard open and the phone turned.
// What it saw goes to standard output; the exit status says whether every
// check held.
"use strict";

const { chromium } = require("playwright-core");

const [executablePath, url, picture] = process.argv.slice(2);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// Where the grid is, against the visible area (the visual viewport) and
// the bar at its bottom.
async function gridPlace(page) {
  return page.evaluate(() => {
    const r = document.querySelector(".xterm-screen").getBoundingClientRect();
    const view = window.visualViewport;
    const bar = document.getElementById("bar").getBoundingClientRect();
    return {
      left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height,
      viewWidth: view.width, viewHeight: view.height, bar: bar.height, barTop: bar.top,
      keysShown: !document.getElementById("keys").hidden,
      hintShown: !document.getElementById("hint").hidden,
      cols: window.pelorand.terminal.cols, rows: window.pelorand.terminal.rows,
    };
  });
}

// The whole grid inside the visible area above the bar, in its middle.
function checkInside(g, what) {
  const slack = 1.5;
  check(g.cols === 80 && g.rows === 25, what + ": not 80 x 25");
  check(g.left >= -0.5 && g.top >= -0.5 && g.right <= g.viewWidth + 0.5 && g.bottom <= g.barTop + 0.5,
        what + ": the grid is cut off " + JSON.stringify(g));
  check(Math.abs(g.left - (g.viewWidth - g.right)) <= slack &&
        Math.abs(g.top - (g.barTop - g.bottom)) <= slack,
        what + ": the grid is not in the middle " + JSON.stringify(g));
  // It fills the area one way.
  check(g.width >= 0.9 * g.viewWidth || g.height >= 0.9 * g.barTop,
        what + ": the grid does not fill the area " + JSON.stringify(g));
}

// What the terminal shows on `page`, as text, and two waits on it: for a
// text (`what` names the page in the failure) and until the screen has
// not changed for `ms`.
function screenOf(page, what) {
  const screenText = () => page.evaluate(() => {
    const buffer = window.pelorand.terminal.buffer.active;
    const rows = [];
    for (let y = 0; y < 25; y++) rows.push(buffer.getLine(y).translateToString(true));
    return rows.join("\n");
  });
  const waitFor = async (text, ms = 15000) => {
    const until = Date.now() + ms;
    while (Date.now() < until) {
      if ((await screenText()).includes(text)) return;
      await page.waitForTimeout(50);
    }
    throw new Error(what + "no " + JSON.stringify(text) + " on the screen:\n" + (await screenText()));
  };
  const settle = async (ms = 400) => {
    let last = await screenText();
    let since = Date.now();
    while (Date.now() - since < ms) {
      await page.waitForTimeout(50);
      const now = await screenText();
      if (now !== last) {
        last = now;
        since = Date.now();
      }
    }
  };
  return { screenText, waitFor, settle };
}

async function main() {
  const args = ["--enable-unsafe-swiftshader"];  // WebGL without a GPU
  // Chromium's sandbox refuses to start as root; anyone else keeps it.
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath, args, headless: true });
  try {
    const page = await browser.newPage({ viewport: { width: 1024, height: 640 } });
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    page.on("console", (m) => {
      if (m.type() === "error") problems.push("console: " + m.text());
    });
    page.on("request", (r) => {
      if (!r.url().startsWith(url.replace(/\/$/, "")) && !r.url().startsWith("data:")) {
        problems.push("fetched " + r.url());
      }
    });

    await page.goto(url);
    await page.waitForFunction(() => window.pelorand && window.pelorand.connected(), null,
                               { timeout: 15000 });
    const { screenText, waitFor, settle } = screenOf(page, "");

    check((await page.title()) === "Pelorand Test BBS", "title " + (await page.title()));
    const terminal = await page.evaluate(() => {
      const screen = document.querySelector(".xterm-screen").getBoundingClientRect();
      return {
        cols: window.pelorand.terminal.cols,
        rows: window.pelorand.terminal.rows,
        width: screen.width,
        height: screen.height,
        renderer: window.pelorand.renderer(),
        fontSize: window.pelorand.terminal.options.fontSize,
      };
    });
    console.log("terminal " + JSON.stringify(terminal));
    check(terminal.cols === 80 && terminal.rows === 25, "not 80 x 25");
    // The grid fills the area above the bar one way and fits it the other.
    const desk = await gridPlace(page);
    check(desk.keysShown === false, "the key bar shown on a desktop");
    check(terminal.width <= 1024 && terminal.height <= 640 - desk.bar, "larger than the window");
    check(terminal.width >= 0.95 * 1024 || terminal.height >= 0.95 * (640 - desk.bar),
          "does not fill the window");

    // The board font: loaded, the terminal's, and a box corner drawn in it
    // is not the system font's.
    const font = await page.evaluate(() => {
      const draw = (family) => {
        const canvas = document.createElement("canvas");
        canvas.width = 32;
        canvas.height = 32;
        const g = canvas.getContext("2d");
        g.fillStyle = "#fff";
        g.font = "32px " + family;
        g.textBaseline = "top";
        g.fillText("\u2554", 0, 0);
        return Array.from(g.getImageData(0, 0, 32, 32).data).join(",");
      };
      return {
        chosen: window.pelorand.font,
        loaded: document.fonts.check('16px "Pelorand Board"'),
        family: window.pelorand.terminal.options.fontFamily,
        differs: draw('"Pelorand Board"') !== draw('"DejaVu Sans Mono", monospace'),
      };
    });
    console.log("font " + JSON.stringify(font));
    check(font.chosen === "board" && font.loaded, "the board font did not load");
    // (The computed family of the cells is checked with the DOM renderer
    // below: WebGL draws them on a canvas.)
    check(font.family.startsWith('"Pelorand Board"'), "the terminal is not in the board font");
    check(font.differs, "a box corner in the board font is drawn as the system font draws it");

    await waitFor("Name:");
    await page.keyboard.type("Anna Berg");
    await page.keyboard.press("Enter");
    await waitFor("Password:");
    await page.keyboard.type("pw-anna");
    await page.keyboard.press("Enter");
    await waitFor("Your choice");
    await page.keyboard.type("P");
    await waitFor("Your Profile");
    await settle();
    await page.keyboard.press("ArrowDown");  // Alias to City
    await settle(200);
    await page.keyboard.press("Enter");
    await settle(200);
    await page.keyboard.type("Lübeck");
    await page.keyboard.press("Enter");
    await waitFor("Lübeck");
    await settle();
    await page.screenshot({ path: picture });
    console.log("picture " + picture);
    // A desktop of another shape, and the keys behind their toggle.
    await page.setViewportSize({ width: 1000, height: 700 });
    await page.waitForTimeout(200);
    checkInside(await gridPlace(page), "desktop 1000 x 700");
    await page.click("#keys-toggle");
    await page.waitForTimeout(200);
    const withKeys = await gridPlace(page);
    check(withKeys.keysShown, "the toggle did not show the keys");
    checkInside(withKeys, "desktop with the keys");
    await page.click("#keys-toggle");
    await page.waitForTimeout(200);
    check(!(await gridPlace(page)).keysShown, "the toggle did not hide the keys");
    await page.keyboard.press("Escape");
    await waitFor("Your choice");
    await page.keyboard.type("G");
    await waitFor("Goodbye!");

    await page.waitForSelector("#closed:not([hidden])", { timeout: 10000 });
    const closedLine = await page.textContent("#closed");
    check(closedLine.includes("The connection is closed.") && closedLine.includes("Connect again"),
          "the closed line says " + JSON.stringify(closedLine));
    await page.click("#again");
    await waitFor("Name:");
    check(!(await page.isVisible("#closed")), "the closed line stayed");
    check(problems.length === 0, problems.join("\n"));
    check(terminal.renderer === "webgl", "the WebGL renderer did not start");
    console.log("renderer " + terminal.renderer);
  } finally {
    await browser.close();
  }

  // A phone (Chromium's emulation: 390 x 844, a touch screen): the grid
  // inside the screen, the key bar shown, a login and a City edit with the
  // bar's keys and typed text only; then the on-screen keyboard open and
  // the phone turned.  Headless Chromium has no on-screen keyboard: a
  // shorter viewport and its resize event stand for it.
  // The phone's screen has three device pixels to a CSS pixel, as such a
  // phone has; headless Chromium's software WebGL draws a canvas of that
  // density wrongly in its pictures, so the phone runs the DOM renderer.
  const phone = await chromium.launch({ executablePath, args: args.concat(["--disable-3d-apis"]),
                                        headless: true });
  try {
    const context = await phone.newContext({
      viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 3,
    });
    const page = await context.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push("page error: " + e.message));
    await page.goto(url);
    await page.waitForFunction(() => window.pelorand && window.pelorand.connected(), null,
                               { timeout: 15000 });
    const { screenText, waitFor, settle } = screenOf(page, "phone: ");
    const key = (name) => page.tap('#keys [data-key="' + name + '"]');

    const upright = await gridPlace(page);
    console.log("phone " + JSON.stringify(upright));
    checkInside(upright, "phone");
    check(upright.keysShown, "no key bar on the phone");
    check(upright.hintShown === (upright.width / 80 < 5), "the hint to turn the phone: " + upright.hintShown);

    await page.tap("#screen");  // the terminal's focus, which opens a phone's keyboard
    await waitFor("Name:");
    await page.keyboard.type("Ben Ode");
    await key("enter");
    await waitFor("Password:");
    await page.keyboard.type("pw-ben");
    await key("enter");
    await waitFor("Your choice");
    await page.keyboard.type("P");
    await waitFor("Your Profile");
    await settle();
    await key("down");  // Alias to City
    await settle(200);
    await key("enter");
    await settle(200);
    await page.keyboard.type("Kiel");
    await key("enter");
    await waitFor("Kiel");
    await settle();
    await page.screenshot({ path: picture.replace(/\.png$/, "-phone.png") });
    console.log("picture " + picture.replace(/\.png$/, "-phone.png"));

    await page.setViewportSize({ width: 390, height: 400 });  // the keyboard open
    await page.waitForTimeout(300);
    const typing = await gridPlace(page);
    checkInside(typing, "phone with the keyboard open");
    check(typing.viewHeight === 400 && typing.bottom <= 400 - typing.bar + 0.5,
          "the grid under the keyboard " + JSON.stringify(typing));

    await page.setViewportSize({ width: 844, height: 390 });  // turned
    await page.waitForTimeout(300);
    const turned = await gridPlace(page);
    console.log("turned " + JSON.stringify(turned));
    checkInside(turned, "phone turned");
    check(!turned.hintShown, "the hint shown on a turned phone");
    check(turned.width > upright.width, "no larger letters on a turned phone");

    await page.setViewportSize({ width: 390, height: 844 });
    await page.waitForTimeout(300);
    checkInside(await gridPlace(page), "phone upright again");
    await key("esc");
    await waitFor("Your choice");
    await page.keyboard.type("G");
    await waitFor("Goodbye!");
    check(problems.length === 0, problems.join("\n"));
  } finally {
    await phone.close();
  }

  // Where the browser has no WebGL, the DOM renderer draws the same page.
  const plain = await chromium.launch({ executablePath, args: args.concat(["--disable-3d-apis"]) });
  try {
    const page = await plain.newPage({ viewport: { width: 800, height: 600 } });
    await page.goto(url);
    await page.waitForFunction(() => window.pelorand && window.pelorand.connected(), null,
                               { timeout: 15000 });
    await page.waitForFunction(() => {
      const buffer = window.pelorand.terminal.buffer.active;
      for (let y = 0; y < 25; y++) {
        if (buffer.getLine(y).translateToString(true).includes("Name:")) return true;
      }
      return false;
    }, null, { timeout: 15000 });
    const renderer = await page.evaluate(() => window.pelorand.renderer());
    check(renderer === "dom", "without WebGL the renderer is " + renderer);
    const rows = await page.evaluate(() => document.querySelectorAll(".xterm-rows > div").length);
    check(rows === 25, "the DOM renderer shows " + rows + " rows");
    const family = await page.evaluate(() => getComputedStyle(document.querySelector(".xterm-rows")).fontFamily);
    check(family.startsWith('"Pelorand Board"'), "the DOM renderer's rows are in " + family);
    console.log("without WebGL: renderer " + renderer);
  } finally {
    await plain.close();
  }
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
