// One call in a real browser: Debian's chromium, headless, driven by
// playwright-core (nothing downloaded: the system's browser is named).
//
//   node web_browser.js CHROMIUM URL PICTURE.png
//
// Opens the board's page, logs in as Anna Berg, opens the editor, types
// "Lübeck" into City and confirms it, saves a picture of the form as the
// browser shows it, leaves the editor with Esc, says goodbye, and checks
// the line that offers to connect again and that connecting again works.
// What it saw goes to standard output; the exit status says whether every
// check held.
"use strict";

const { chromium } = require("playwright-core");

const [executablePath, url, picture] = process.argv.slice(2);

function check(condition, message) {
  if (!condition) throw new Error(message);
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
      throw new Error("no " + JSON.stringify(text) + " on the screen:\n" + (await screenText()));
    };
    // Waits until the screen has not changed for `ms`.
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
    // The grid fills the window one way and fits it the other.
    check(terminal.width <= 1024 && terminal.height <= 640, "larger than the window");
    check(terminal.width >= 0.95 * 1024 || terminal.height >= 0.95 * 640, "does not fill the window");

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
    console.log("without WebGL: renderer " + renderer);
  } finally {
    await plain.close();
  }
}

main().catch((e) => {
  console.error(e && e.stack ? e.stack : String(e));
  process.exit(1);
});
