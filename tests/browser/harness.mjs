// SPDX-License-Identifier: Apache-2.0
//
// Shared pieces of the browser tests: the page under test as velm-forms prints
// it, splicing a committed-state document into it, and a browser session
// (headless Chromium or Firefox ESR, driven by puppeteer-core) that opens pages
// from temporary files, one fresh browser context per case, and fails a case
// whose page reported an error or sent a request anywhere.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath, pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

export const OPEN_TAG = '<script id="committed-state" type="application/json">';
export const DRAFT_KEY = 'velm-forms-draft-v1';
export const FORMS = [
  { id: 'business-plan', heading: 'Business plan', title: 'Business plan', type: 'text/markdown' },
  { id: 'brainstorming', heading: 'Brainstorming sheet', title: 'Brainstorming', type: 'text/plain' },
];

// The engines the cases run in, as Debian installs them. run.mjs picks one
// and hands its name on in VELM_BROWSER.
export const ENGINES = {
  chromium: { name: 'Chromium', executable: '/usr/bin/chromium', debianPackage: 'chromium' },
  firefox: { name: 'Firefox ESR', executable: '/usr/bin/firefox-esr', debianPackage: 'firefox-esr' },
};

export function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run these tests through ctest`);
  return value;
}

export const ENGINE = process.env.VELM_BROWSER ?? 'chromium';
if (!ENGINES[ENGINE]) throw new Error(`VELM_BROWSER is ${ENGINE}, not one of ${Object.keys(ENGINES).join(', ')}`);

let cachedTemplate;
// The page exactly as `velm-forms template` prints it.
export function template() {
  cachedTemplate ??= execFileSync(env('VELM_FORMS'), ['template'], { encoding: 'utf8' });
  return cachedTemplate;
}

// The committed-state document as render writes it: compact JSON in which
// nothing can end the script element or break a line.
export function encodeState(doc) {
  return JSON.stringify(doc).replace(/[<>&\u2028\u2029]/g,
    (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
}

// page with the bytes of its committed-state block replaced by raw.
export function withBlock(page, raw) {
  const start = page.indexOf(OPEN_TAG);
  assert.notEqual(start, -1, 'page has no committed-state block');
  const end = page.indexOf('</script>', start);
  assert.notEqual(end, -1, 'committed-state block is not terminated');
  return page.slice(0, start + OPEN_TAG.length) + raw + page.slice(end);
}

// The template with doc (an object) as its committed state.
export function withState(doc) {
  return withBlock(template(), encodeState(doc));
}

// A committed-state entry for text, with made-up event and hash.
export function entry(text, { event = '0f1e2d3c', hash = 'ba7816bf', type = 'text/plain' } = {}) {
  return { event, hash, size: Buffer.byteLength(text, 'utf8'), text, type };
}

// Chromium looks up outside hosts (and fetches components) on its own unless
// told not to; the resolver rule makes every such lookup fail on the spot.
const CHROMIUM_FLAGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--host-resolver-rules=MAP * ~NOTFOUND',
];

// Firefox's own preferences on top of those puppeteer writes into its fresh
// profile. The settings service would otherwise be asked for updates (the
// environment variable MOZ_REMOTE_SETTINGS_DEVTOOLS lets the server
// preference take effect); port 9 on the loopback address is closed. Local
// files keep Firefox's default origin rule, one origin per file, as users
// have it (puppeteer's profile would relax it). The colour scheme can only be
// chosen here, before launch: WebDriver BiDi has no media emulation.
function firefoxPrefs(scheme, downloads) {
  return {
    'services.settings.server': 'http://127.0.0.1:9/',
    'security.fileuri.strict_origin_policy': true,
    'layout.css.prefers-color-scheme.content-override': scheme === 'dark' ? 0 : 1,
    'browser.download.folderList': 2,
    'browser.download.dir': downloads,
    'browser.download.useDownloadDir': true,
    'browser.download.always_ask_before_handling_new_types': false,
  };
}

const LOCAL_URL = /^(file|blob|data|about):/;
// File names a browser gives a download while it is still being written:
// Firefox's .part, Chromium's .crdownload and the hidden temporary file
// Chromium writes first and renames.
const PARTIAL = /\.(part|crdownload)$|^\.org\.chromium\./;

// The finished and the half-written files in folder.
function savedFiles(folder) {
  let names;
  try {
    names = readdirSync(folder);
  } catch (error) {
    if (error.code === 'ENOENT') return { done: [], partial: [] };
    throw error;
  }
  return { done: names.filter((n) => !PARTIAL.test(n)).sort(), partial: names.filter((n) => PARTIAL.test(n)) };
}

export class Session {
  // Starts engine (by default the one named by VELM_BROWSER). scheme
  // ('light' or 'dark') is the colour scheme the pages see; firefoxPrefs are
  // added to Firefox's own.
  static async start({ scheme = 'light', engine = ENGINE, firefoxPrefs: extra = {} } = {}) {
    const session = new Session();
    session.engine = engine;
    session.scheme = scheme;
    session.dir = mkdtempSync(join(tmpdir(), `velm-${engine}-`));
    // The browser's own download folder, as a user's downloads folder is.
    session.downloads = join(session.dir, 'downloads');
    mkdirSync(session.downloads);
    const executablePath = ENGINES[engine].executable;
    if (engine === 'firefox') {
      session.browser = await puppeteer.launch({
        browser: 'firefox',
        executablePath,
        headless: true,
        env: { ...process.env, MOZ_REMOTE_SETTINGS_DEVTOOLS: '1' },
        extraPrefsFirefox: { ...firefoxPrefs(scheme, session.downloads), ...extra },
      });
    } else {
      const profile = join(session.dir, 'profile');
      mkdirSync(join(profile, 'Default'), { recursive: true });
      writeFileSync(join(profile, 'Default', 'Preferences'), JSON.stringify({
        download: { default_directory: session.downloads, prompt_for_download: false },
      }));
      session.browser = await puppeteer.launch({
        browser: 'chrome', executablePath, headless: true, userDataDir: profile, args: CHROMIUM_FLAGS,
      });
    }
    return session;
  }

  async close() {
    await this.browser?.close();
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }

  // A fresh directory for the files of one case.
  scratch(prefix) {
    return mkdtempSync(join(this.dir, prefix));
  }

  // Runs fn(c) on html, written to a fresh file and opened in a fresh browser
  // context (its own local storage and its own download folder). c holds:
  //   page     the puppeteer page;
  //   file     the path of the page's file;
  //   downloads  the folder the context's downloads go to;
  //   open(html, path = file)  writes html to path and loads it in the page:
  //            by default over the page's own file, as render writes over
  //            the page it was given;
  //   reload()  loads the page's file again;
  //   exported()  clicks export and returns the file the browser saved;
  //   exportedNothing()  clicks export and fails if anything is saved.
  // Afterwards the case fails if any page reported an error (other than those
  // options.expected matches) or asked for anything but a local file, blob or
  // data URL (other than the requests options.blocked lists, which must have
  // been refused before they left).
  // options: initScript (source run in every page before the page's own
  // script), viewport ({width, height}), browserDownloads (true: the page
  // opens in the browser's default context, whose downloads go to the
  // browser's own download folder, emptied first, under the names the browser
  // itself chooses. A folder set through the automation protocol is not quite
  // that: Chromium then overwrites a file of the same name.)
  //
  // A case whose page lost its connection to the browser's local storage (see
  // settled), or whose next page on the same storage read other drafts than
  // the page held, runs again, in a fresh context, up to twice; a third loss
  // fails it. (Losses come in bursts while the machine is busy: two in a row
  // were seen once in a whole CI run.)
  async with(html, fn, options = {}) {
    for (let attempt = 1; ; attempt++) {
      try {
        await this.#attempt(html, fn, options);
        return;
      } catch (error) {
        if (!(error instanceof DraftsNotKept) || attempt === 3) throw error;
        console.log(`# ${this.engine}: ${error.message}; the case runs again in a fresh context`);
      }
    }
  }

  async #attempt(html, fn, options) {
    const downloads = options.browserDownloads ? this.downloads : this.scratch('downloads-');
    if (options.browserDownloads) {
      rmSync(downloads, { recursive: true, force: true });
      mkdirSync(downloads);
    }
    const context = options.browserDownloads
      ? this.browser.defaultBrowserContext()
      : await this.browser.createBrowserContext({ downloadBehavior: { policy: 'allow', downloadPath: downloads } });
    const problems = [];
    const requests = [];
    const refused = [];
    let page;
    const watch = (p) => {
      p.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      p.on('console', (message) => {
        if (['error', 'warn', 'warning'].includes(message.type())) {
          problems.push(`console ${message.type()}: ${message.text()}`);
        }
      });
      p.on('request', (request) => {
        if (!LOCAL_URL.test(request.url())) requests.push(request.url());
      });
      p.on('requestfailed', (request) => {
        if (!LOCAL_URL.test(request.url())) refused.push(request.url());
      });
      return p;
    };
    try {
      page = watch(await context.newPage());
      if (this.engine === 'chromium') {
        await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: this.scheme }]);
      }
      if (options.viewport) await page.setViewport(options.viewport);
      if (options.initScript) await page.evaluateOnNewDocument(options.initScript);

      const file = join(this.scratch('page-'), 'forms.html');
      writeFileSync(file, html);
      await page.goto(pathToFileURL(file).href);
      // The page never writes its drafts while it loads, so a document that
      // shares the old one's local storage (Chromium: every local file;
      // Firefox: the same file) must read the same drafts; when it does not,
      // the browser dropped them after the second tab had seen them.
      const sameStorage = (path) => !options.initScript
        && (this.engine === 'chromium' || path === fileURLToPath(page.url()));
      const kept = async (want) => {
        const got = await drafts(page);
        if (got !== want) {
          throw new DraftsNotKept(`the page held the drafts ${want}, but the page loaded after it reads ${got}`);
        }
      };
      const open = async (other, path = file) => {
        const want = await settled(page, watch);
        const check = sameStorage(path);
        writeFileSync(path, other);
        await page.goto(pathToFileURL(path).href);
        if (check) await kept(want);
      };
      const reload = async () => {
        const want = await settled(page, watch);
        await page.reload();
        if (!options.initScript) await kept(want);
      };
      await fn({
        page,
        file,
        downloads,
        open,
        reload,
        exported: () => clickExport(page, downloads),
        exportedNothing: () => clickExportExpectingNothing(page, downloads),
      });

      const unexpected = problems.filter((p) => !options.expected?.test(p));
      assert.deepEqual(unexpected, [], 'the page reported problems');
      assert.deepEqual(requests.filter((url) => !options.blocked?.includes(url)), [],
        'the page asked for something beyond its own file');
      assert.deepEqual(requests.filter((url) => !refused.includes(url)), [], 'a request left the page');
    } finally {
      if (options.browserDownloads) await page?.close();
      else await context.close();
    }
  }
}

// What the page shows: every form's text, its committed-status line and the
// status element.
export async function shown(page) {
  return page.evaluate(() => ({
    values: Object.fromEntries([...document.querySelectorAll('textarea')].map((t) => [t.id, t.value])),
    lines: Object.fromEntries([...document.querySelectorAll('.committed')].map((p) => [p.id, p.textContent])),
    state: document.getElementById('state').innerHTML,
  }));
}

export async function drafts(page) {
  return page.evaluate((key) => window.localStorage.getItem(key), DRAFT_KEY);
}

// The browser did not keep what the page wrote to its local storage. Thrown
// in a case run by Session.with, it runs the case again.
export class DraftsNotKept extends Error {}

// Waits until a second tab on the same file reads back what the page holds
// under the draft key, before the page's tab loads another document. A page's
// local storage writes reach the browser's store a moment later, and a page
// loaded in another process before then reads the older drafts. Worse, on a
// loaded machine Chromium now and then (about one fresh page in a hundred at a
// load of ten on two cores) drops every write of a page made just after it
// loaded: the page reads its drafts back, no other process ever sees them.
// That is the browser's fault, not the page's, and when the second tab shows
// it (it may share the page's process and then sees what the page sees) it is
// reported as DraftsNotKept. watch(probe) sets up the same checks as on the
// page. Returns the drafts the page holds.
async function settled(page, watch, timeout = 5000) {
  const want = await drafts(page);
  const probe = watch(await page.browserContext().newPage());
  try {
    const deadline = Date.now() + timeout;
    for (;;) {
      await probe.goto(page.url());
      const got = await drafts(probe);
      if (got === want) return want;
      if (Date.now() > deadline) {
        throw new DraftsNotKept(`the page holds the drafts ${want}, but after ${timeout} ms another tab on `
          + `the same file still reads ${got}`);
      }
      await sleep(50);
    }
  } finally {
    await probe.close();
  }
}

// Replaces the text of the text area selector with text the way typing or
// pasting does, through the editor, so the page sees one input event. (Key by
// key, a tab or a line break would be a key press with a meaning of its own.)
export async function fill(page, selector, text) {
  await page.focus(selector);
  await page.evaluate((s, value) => {
    const area = document.querySelector(s);
    area.select();
    document.execCommand(value === '' ? 'delete' : 'insertText', false, value);
  }, selector, text);
}

export async function fillForms(page, values) {
  for (const [id, text] of Object.entries(values)) await fill(page, `#${id}`, text);
}

// The size of the file at path, or -1 when the browser has just renamed or
// removed it.
function sizeOf(path) {
  try {
    return statSync(path).size;
  } catch (error) {
    if (error.code === 'ENOENT') return -1;
    throw error;
  }
}

// Waits until the browser has finished saving a file into folder that was not
// in before, and returns { name, path, bytes }.
async function saved(folder, before, timeout = 15000) {
  const deadline = Date.now() + timeout;
  let last = '';
  for (;;) {
    const { done, partial } = savedFiles(folder);
    const fresh = done.filter((n) => !before.includes(n));
    // Finished means: a new name, nothing half-written, and no change since
    // the last look.
    const sizes = fresh.map((n) => sizeOf(join(folder, n)));
    const now = JSON.stringify([fresh, partial, sizes]);
    if (fresh.length > 0 && partial.length === 0 && !sizes.includes(-1) && now === last) {
      assert.equal(fresh.length, 1, `one export saved several files: ${fresh.join(', ')}`);
      const path = join(folder, fresh[0]);
      return { name: fresh[0], path, bytes: readFileSync(path) };
    }
    if (Date.now() > deadline) assert.fail(`no download finished in ${timeout} ms (saw ${now})`);
    last = now;
    await sleep(100);
  }
}

// Clicks export and returns the file the browser saved ({ name, path,
// bytes }); fails if none is saved.
async function clickExport(page, folder) {
  const before = savedFiles(folder).done;
  await page.click('#export');
  return saved(folder, before);
}

// Clicks export and fails if the browser starts saving anything within a
// while.
async function clickExportExpectingNothing(page, folder) {
  const before = readdirSync(folder);
  await page.click('#export');
  await sleep(1500);
  assert.deepEqual(readdirSync(folder), before, 'export downloaded a file');
}
