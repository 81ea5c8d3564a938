// The editor page with a fake native side: what it posts, what it shows, and how it ends gestures.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { createRequire } from "node:module";

const sourceDir = process.env.VELMORA_SOURCE_DIR;
const distDir = process.env.VELMORA_WEB_DIST;
const chromiumPath = process.env.VELMORA_CHROMIUM || "/usr/bin/chromium";
assert.ok(sourceDir && distDir, "VELMORA_SOURCE_DIR and VELMORA_WEB_DIST must be set (run through ctest)");

const { chromium } = createRequire(path.join(sourceDir, "editor/web/package.json"))("playwright-core");

const parameters = [
  ["Dry", "Dry"],
  ["SubMix", "SubMix"],
  ["Range", "Range"],
  ["Sub-1", "Sub -1"],
  ["Sub-2", "Sub -2"],
  ["Wave", "Waveform"],
  ["LowPassFilter", "Low Pass Filter"],
  ["HighPassFilter", "High Pass Filter"],
  ["InstrumentRange", "Instrument Range"],
];
const names = parameters.map(([name]) => name);

let server;
let baseURL;
let browser;

before(async () => {
  const files = {
    "/": ["index.html", "text/html"],
    "/index.html": ["index.html", "text/html"],
    "/index.js": ["index.js", "text/javascript"],
  };
  server = http.createServer((request, response) => {
    const entry = files[new URL(request.url, "http://127.0.0.1").pathname];
    if (!entry) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": entry[1] });
    response.end(fs.readFileSync(path.join(distDir, entry[0])));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  baseURL = `http://127.0.0.1:${server.address().port}/`;

  // Playwright starts Chromium with a fresh temporary --user-data-dir of its own.
  browser = await chromium.launch({
    executablePath: chromiumPath,
    headless: true,
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
});

after(async () => {
  await browser?.close();
  await new Promise((resolve) => server?.close(resolve));
});

// The native side as the web view would set it up, recording everything the page posts.
function fakeNativeSide(sliderNames) {
  window.__posted = [];
  window.__JUCE__ = {
    postMessage: (message) => window.__posted.push(JSON.parse(message)),
    initialisationData: {
      __juce__platform: ["linux"],
      __juce__functions: [],
      __juce__registeredGlobalEventIds: [],
      __juce__sliders: sliderNames,
      __juce__toggles: [],
      __juce__comboBoxes: [],
    },
  };
}

async function openPage({ nativeSide = true } = {}) {
  const page = await browser.newPage();
  const errors = [];
  const warnings = [];
  page.on("pageerror", (error) => errors.push(error.message));
  page.on("console", (message) => {
    if (message.type() === "warning") warnings.push(message.text());
  });
  if (nativeSide) await page.addInitScript(fakeNativeSide, names);
  await page.goto(baseURL);
  await page.waitForFunction(() => document.readyState === "complete");
  return { page, errors, warnings };
}

const posted = (page, name) =>
  page.evaluate(
    (id) => window.__posted.filter((m) => m.eventId === id).map((m) => m.payload),
    `__juce__slider${name}`,
  );

const clearPosted = (page) => page.evaluate(() => (window.__posted.length = 0));

const backendSends = (page, name, payload) =>
  page.evaluate(
    ([id, json]) => window.__JUCE__.backend.emitByBackend(id, json),
    [`__juce__slider${name}`, JSON.stringify(payload)],
  );

const sliderShows = (page, name) =>
  page.evaluate((n) => {
    const slider = document.getElementById(`slider-${n}`);
    return {
      position: slider.value,
      fill: slider.style.getPropertyValue("--fill"),
      text: document.getElementById(`val-${n}`).textContent,
    };
  }, name);

// A drag as the page sees one from the user: press, move to a position, release.
const dragTo = (page, name, position) =>
  page.evaluate(
    ([n, p]) => {
      const slider = document.getElementById(`slider-${n}`);
      slider.dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
      slider.value = String(p);
      slider.dispatchEvent(new Event("input", { bubbles: true }));
      slider.dispatchEvent(new MouseEvent("mouseup", { bubbles: true }));
    },
    [name, position],
  );

const properties = (overrides) => ({
  eventType: "propertiesChanged",
  start: 0,
  end: 1,
  skew: 1,
  name: "",
  label: "",
  numSteps: 1001,
  interval: 0,
  parameterIndex: 0,
  ...overrides,
});

test("the page holds nine sliders that each ask the native side for their state", async () => {
  const { page, errors } = await openPage();
  assert.equal(await page.title(), "Velmora");
  assert.equal(await page.textContent("h1"), "Velmora");

  const blocks = await page.$$eval("#app > div.param", (divs) =>
    divs.map((div) => {
      const input = div.querySelector("input");
      return {
        label: div.querySelector(".param-header .param-name").textContent,
        valueId: div.querySelector(".param-header .param-value").id,
        text: div.querySelector(".param-value").textContent,
        input: [input.type, input.id, input.min, input.max, input.step, input.getAttribute("value")],
      };
    }),
  );
  assert.deepEqual(
    blocks,
    parameters.map(([name, label]) => ({
      label,
      valueId: `val-${name}`,
      text: "0.000",
      input: ["range", `slider-${name}`, "0", "1", "0.001", "0"],
    })),
  );

  for (const name of names) assert.deepEqual(await posted(page, name), [{ eventType: "requestInitialUpdate" }]);
  assert.deepEqual(errors, []);
  await page.close();
});

test("moving Dry to the middle sends 0.5, fills half and shows 0.500", async () => {
  const { page, errors } = await openPage();
  await clearPosted(page);

  const box = await page.locator("#slider-Dry").boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);

  assert.deepEqual(await posted(page, "Dry"), [
    { eventType: "sliderDragStarted" },
    { eventType: "valueChanged", value: 0.5 },
    { eventType: "sliderDragEnded" },
  ]);
  assert.deepEqual(await sliderShows(page, "Dry"), { position: "0.5", fill: "50%", text: "0.500" });
  assert.deepEqual(errors, []);
  await page.close();
});

test("an interval of 1 snaps 0.4 to 0 and 0.6 to 1 until the native side answers", async () => {
  const { page } = await openPage();
  await backendSends(page, "Wave", properties({ interval: 1, numSteps: 2 }));
  await clearPosted(page);

  await dragTo(page, "Wave", 0.4);
  assert.deepEqual((await posted(page, "Wave")).filter((p) => p.eventType === "valueChanged"), [
    { eventType: "valueChanged", value: 0 },
  ]);
  assert.deepEqual(await sliderShows(page, "Wave"), { position: "0.4", fill: "40%", text: "0.000" });

  await clearPosted(page);
  await dragTo(page, "Wave", 0.6);
  assert.deepEqual((await posted(page, "Wave")).filter((p) => p.eventType === "valueChanged"), [
    { eventType: "valueChanged", value: 1 },
  ]);
  assert.deepEqual(await sliderShows(page, "Wave"), { position: "0.6", fill: "60%", text: "1.000" });

  await backendSends(page, "Wave", { eventType: "valueChanged", value: 1 });
  assert.deepEqual(await sliderShows(page, "Wave"), { position: "1", fill: "100%", text: "1.000" });
  await page.close();
});

test("a value from the native side moves the slider", async () => {
  const { page } = await openPage();
  await backendSends(page, "Dry", { eventType: "valueChanged", value: 0.25 });
  assert.deepEqual(await sliderShows(page, "Dry"), { position: "0.25", fill: "25%", text: "0.250" });

  await backendSends(page, "Range", properties({ start: 20, end: 2020 }));
  await backendSends(page, "Range", { eventType: "valueChanged", value: 520 });
  assert.deepEqual(await sliderShows(page, "Range"), { position: "0.25", fill: "25%", text: "520.000" });
  await page.close();
});

test("releasing the pointer outside the slider ends the gesture", async () => {
  const { page } = await openPage();
  await clearPosted(page);

  const box = await page.locator("#slider-SubMix").boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width + 300, box.y + 200, { steps: 5 });
  await page.mouse.up();
  let events = (await posted(page, "SubMix")).map((p) => p.eventType);
  assert.equal(events[0], "sliderDragStarted");
  assert.equal(events.at(-1), "sliderDragEnded");
  assert.equal(events.filter((e) => e === "sliderDragStarted").length, 1);
  assert.equal(events.filter((e) => e === "sliderDragEnded").length, 1);

  // Releases and cancellations that never reach the slider itself, a move showing no button held (the release
  // happened where the page could not see it), and the page going.
  for (const [target, event] of [
    ["document.body", "mouseup"],
    ["window", "pointerup"],
    ["window", "pointercancel"],
    ["window", "touchcancel"],
    ["document.body", "mousemove"],
    ["document.body", "pointermove"],
    ["window", "pagehide"],
  ]) {
    await clearPosted(page);
    await page.evaluate(
      ([where, type]) => {
        document.getElementById("slider-SubMix").dispatchEvent(new MouseEvent("mousedown", { bubbles: true }));
        const element = where === "window" ? window : document.body;
        const Kind = type.startsWith("pointer") ? PointerEvent : type.startsWith("mouse") ? MouseEvent : Event;
        element.dispatchEvent(new Kind(type, { bubbles: true, buttons: 0 }));
      },
      [target, event],
    );
    events = (await posted(page, "SubMix")).map((p) => p.eventType);
    assert.deepEqual(events, ["sliderDragStarted", "sliderDragEnded"], `${event} on ${target}`);
  }
  await page.close();
});

// What the embedded web view does around a press: the window manager focuses the host's window, which hands
// focus back to the page, so the page sees its window blur and focus again while the slider is held.
const focusChanges = {
  "the window blurs and is focused again": () => {
    window.dispatchEvent(new FocusEvent("blur"));
    window.dispatchEvent(new FocusEvent("focus"));
  },
  "the window blurs": () => window.dispatchEvent(new FocusEvent("blur")),
  "the slider loses focus to another one": () => document.getElementById("slider-Range").focus(),
  "the slider loses its pointer capture": () =>
    document.getElementById("slider-SubMix").dispatchEvent(new PointerEvent("lostpointercapture", { bubbles: true })),
};

test("a drag stays one gesture whatever happens to focus during it", async () => {
  const { page } = await openPage();
  const box = await page.locator("#slider-SubMix").boundingBox();
  const y = box.y + box.height / 2;
  for (const [what, change] of Object.entries(focusChanges)) {
    await page.mouse.move(box.x + 10, y);
    await clearPosted(page);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.3, y, { steps: 3 });
    await page.evaluate(`(${change})()`);
    await page.mouse.move(box.x + box.width * 0.6, y, { steps: 3 });
    await page.mouse.up();

    const events = (await posted(page, "SubMix")).map((p) => p.eventType);
    assert.equal(events[0], "sliderDragStarted", what);
    assert.equal(events.at(-1), "sliderDragEnded", what);
    assert.deepEqual(
      events.slice(1, -1).filter((e) => e !== "valueChanged"),
      [],
      `${what}: one gesture around every value, not ${events.join(", ")}`,
    );
    assert.ok(events.length >= 2 + 4, `${what}: values before and after the change`);
  }
  await page.close();
});

test("a hidden page closes its gesture, and a drag that goes on afterwards is one more", async () => {
  const { page } = await openPage();
  const box = await page.locator("#slider-Sub-2").boundingBox();
  const y = box.y + box.height / 2;
  const setVisibility = (visibility) =>
    page.evaluate((v) => {
      Object.defineProperty(document, "visibilityState", { value: v, configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    }, visibility);

  await page.mouse.move(box.x + 10, y);
  await clearPosted(page);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * 0.3, y, { steps: 3 });
  await setVisibility("hidden");
  let events = (await posted(page, "Sub-2")).map((p) => p.eventType);
  assert.equal(events.at(-1), "sliderDragEnded", "the page cannot see a release while hidden");

  await setVisibility("visible");
  await clearPosted(page);
  await page.mouse.move(box.x + box.width * 0.6, y, { steps: 3 });
  await page.mouse.up();
  events = (await posted(page, "Sub-2")).map((p) => p.eventType);
  assert.deepEqual(
    events,
    ["sliderDragStarted", ...events.slice(1, -1).map(() => "valueChanged"), "sliderDragEnded"],
  );
  assert.ok(events.length >= 3);
  await page.close();
});

test("a keyboard change is a gesture of its own", async () => {
  const { page } = await openPage();
  await clearPosted(page);
  await page.focus("#slider-Sub-1");
  await page.keyboard.press("ArrowRight");
  assert.deepEqual(await posted(page, "Sub-1"), [
    { eventType: "sliderDragStarted" },
    { eventType: "valueChanged", value: 0.001 },
    { eventType: "sliderDragEnded" },
  ]);
  await page.close();
});

test("without any native side the sliders still move and show values", async () => {
  const { page, errors, warnings } = await openPage({ nativeSide: false });
  assert.ok(warnings.some((w) => w.includes("__JUCE__")), "the library warns that the native side is missing");

  const box = await page.locator("#slider-HighPassFilter").boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  assert.deepEqual(await sliderShows(page, "HighPassFilter"), { position: "0.5", fill: "50%", text: "0.500" });

  await dragTo(page, "Dry", 0.75);
  assert.deepEqual(await sliderShows(page, "Dry"), { position: "0.75", fill: "75%", text: "0.750" });
  assert.deepEqual(errors, []);
  await page.close();
});

test("the native side's own bridge script works with JUCE's front-end library", async () => {
  const bridge = JSON.parse(execFileSync(process.env.VELMORA_NATIVE_BRIDGE_DUMP, { encoding: "utf8" }));
  const page = await browser.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript({ content: bridge.documentStartScript });
  await page.goto(baseURL);
  await page.waitForFunction(() => document.readyState === "complete");

  // The library found the relays' names in the initialisation data and kept the bridge's backend.
  for (const name of names) assert.deepEqual(await posted(page, name), [{ eventType: "requestInitialUpdate" }]);
  assert.deepEqual(
    await page.evaluate(() => window.__JUCE__.initialisationData.__juce__platform),
    ["linux"],
  );

  await page.evaluate(bridge.dryQuarter);
  assert.deepEqual(await sliderShows(page, "Dry"), { position: "0.25", fill: "25%", text: "0.250" });

  await page.evaluate(bridge.rangeProperties);
  await page.evaluate(bridge.rangeValue);
  assert.deepEqual(await sliderShows(page, "Range"), { position: "0.25", fill: "25%", text: "520.000" });
  await page.evaluate(bridge.unknownEvent);

  await clearPosted(page);
  await dragTo(page, "Range", 0.5);
  assert.deepEqual(await posted(page, "Range"), [
    { eventType: "sliderDragStarted" },
    { eventType: "valueChanged", value: 1020 },
    { eventType: "sliderDragEnded" },
  ]);
  assert.deepEqual(errors, []);
  await page.close();
});
