// Shared pieces of the browser tests: the page under test as velm-forms prints
// it, splicing a committed-state document into it, and a Chromium session that
// opens pages from temporary files, one fresh browser context per page, and
// records every network request and every error the pages report.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

export const OPEN_TAG = '<script id="committed-state" type="application/json">';
export const DRAFT_KEY = 'velm-forms-draft-v1';
export const FORMS = [
  { id: 'business-plan', heading: 'Business plan', title: 'Business plan', type: 'text/markdown' },
  { id: 'brainstorming', heading: 'Brainstorming sheet', title: 'Brainstorming', type: 'text/plain' },
];

export function env(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run these tests through ctest`);
  return value;
}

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

export const FLAGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--host-resolver-rules=MAP * ~NOTFOUND',
];

const LOCAL_URL = /^(file|blob|data):/;

export class Session {
  // Every request to anything but file:, blob: and data: URLs, over the
  // whole session.
  networkRequests = [];

  static async start() {
    const session = new Session();
    session.browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      args: FLAGS,
    });
    session.dir = mkdtempSync(join(tmpdir(), 'velm-browser-'));
    return session;
  }

  async close() {
    await this.browser?.close();
    if (this.dir) rmSync(this.dir, { recursive: true, force: true });
  }

  // Writes html to a fresh file and returns its file:// URL.
  file(html, name = 'page.html') {
    const dir = mkdtempSync(join(this.dir, 'p-'));
    const path = join(dir, name);
    writeFileSync(path, html);
    return pathToFileURL(path).href;
  }

  // A fresh browser context (its own local storage) whose pages count their
  // network requests and collect their errors and console errors.
  async context(options = {}) {
    const context = await this.browser.newContext({ acceptDownloads: true, ...options });
    const problems = [];
    context.on('request', (request) => {
      if (!LOCAL_URL.test(request.url())) this.networkRequests.push(request.url());
    });
    context.on('page', (page) => {
      page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
      page.on('console', (message) => {
        if (message.type() === 'error' || message.type() === 'warning') {
          problems.push(`console ${message.type()}: ${message.text()}`);
        }
      });
    });
    context.problems = problems;
    return context;
  }

  // Runs fn({page, context, open}) on html in a fresh context, then fails if
  // any page reported an error (other than those options.expected matches).
  // open(html) navigates the same page to another file, sharing local
  // storage as file:// pages do. options.context goes to newContext and
  // options.initScript runs in every page before the page's own script.
  async with(html, fn, options = {}) {
    const context = await this.context(options.context);
    if (options.initScript) await context.addInitScript(options.initScript);
    try {
      const page = await context.newPage();
      const open = async (other) => { await page.goto(this.file(other)); };
      await open(html);
      await fn({ page, context, open });
      const unexpected = context.problems.filter((p) => !options.expected?.test(p));
      assert.deepEqual(unexpected, [], 'the page reported problems');
    } finally {
      await context.close();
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

// Clicks export and returns the download it starts; fails if none starts.
export async function clickExport(page) {
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: 15000 }),
    page.click('#export'),
  ]);
  return download;
}

// Clicks export and fails if a download starts within a while.
export async function clickExportExpectingNothing(page) {
  let started = null;
  const listener = (download) => { started = download.suggestedFilename(); };
  page.on('download', listener);
  await page.click('#export');
  await page.waitForTimeout(1500);
  page.off('download', listener);
  assert.equal(started, null, 'export downloaded a file');
}
