// Shared fixture of the browser tests: a simulated hub, an emberly that
// talks to it, and headless Chromium, all on 127.0.0.1 inside the private
// network namespace that run.sh provides.
'use strict';

const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const BUILD = process.env.EMBERLY_BUILD_DIR || path.resolve(__dirname, '../../build');
const SOURCE_WEB = path.resolve(__dirname, '../../web/public');
const CHROMIUM = process.env.EMBERLY_CHROMIUM || '/usr/bin/chromium';

/**
 * Why the tests must not run here, or '' when only loopback is up. Asks
 * the kernel through ip (sysfs may show another namespace's interfaces);
 * without ip, any interface besides lo refuses.
 */
function networkGuard() {
  let up;
  try {
    up = execFileSync('ip', ['-o', 'link', 'show', 'up'], { encoding: 'utf8' })
      .split('\n').filter(Boolean).map((l) => l.split(':')[1].trim().split('@')[0]);
  } catch (e) {
    up = fs.readFileSync('/proc/net/dev', 'utf8').split('\n').slice(2)
      .map((l) => l.split(':')[0].trim()).filter(Boolean);
  }
  if (up.length === 1 && up[0] === 'lo') return '';
  return 'needs a private network namespace with only lo up (found: ' + (up.join(', ') || 'none') + ')';
}

function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** Resolves once the child printed a line matching re; rejects when it exits first. */
function waitForLine(child, re, what) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(what + ' did not start: ' + seen)), 15000);
    const onData = (buf) => {
      seen += buf.toString();
      const m = re.exec(seen);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(what + ' exited with ' + code + ': ' + seen));
    });
  });
}

async function waitForHttp(url) {
  const until = Date.now() + 15000;
  for (;;) {
    try {
      const res = await fetch(url);
      await res.arrayBuffer();
      return;
    } catch (e) {
      if (Date.now() > until) throw new Error('no answer from ' + url + ': ' + e.message);
      await new Promise((r) => setTimeout(r, 100));
    }
  }
}

/** One simulated hub and one emberly serving the page for it. */
class Stack {
  constructor(opts = {}) {
    this.opts = opts;
    this.children = [];
  }

  async start() {
    const simArgs = ['-listen', '127.0.0.1:0', '-control', '127.0.0.1:0', '-speed', '0'];
    if (this.opts.zones !== undefined) simArgs.push('-zones', String(this.opts.zones));
    simArgs.push(...(this.opts.simArgs || []));
    const sim = spawn(path.join(BUILD, 'tools/simhub/simhub'), simArgs, { stdio: ['ignore', 'pipe', 'pipe'] });
    this.children.push(sim);
    const m = await waitForLine(sim, /listening on 127\.0\.0\.1:(\d+)[\s\S]*control on 127\.0\.0\.1:(\d+)/, 'simhub');
    this.hubPort = Number(m[1]);
    this.control = `http://127.0.0.1:${m[2]}`;

    this.dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'emberly-browser-'));
    this.port = await freePort();
    // opts.config: further settings, such as alert delays short enough for a test.
    fs.writeFileSync(path.join(this.dataDir, 'config.json'), JSON.stringify(Object.assign({
      hubHost: '127.0.0.1', hubPort: this.hubPort, listenHost: '127.0.0.1', listenPort: this.port,
    }, this.opts.config || {})));
    // Files emberly finds in its data folder at start, such as a history.
    for (const [name, text] of Object.entries(this.opts.files || {})) {
      fs.writeFileSync(path.join(this.dataDir, name), typeof text === 'function' ? text() : text);
    }
    const emberly = spawn(path.join(BUILD, 'emberly'), ['-console', '-port', String(this.port)], {
      stdio: ['ignore', 'pipe', 'pipe'],
      env: Object.assign({}, process.env, { NEOHUB_DATA: this.dataDir }),
    });
    this.children.push(emberly);
    this.emberlyLog = '';
    emberly.stdout.on('data', (b) => { this.emberlyLog += b; });
    emberly.stderr.on('data', (b) => { this.emberlyLog += b; });
    this.base = `http://127.0.0.1:${this.port}`;
    await waitForHttp(this.base + '/site.webmanifest');
    // A build without the registry has no fonts; the page then uses its fallbacks.
    this.fontsServed = (await fetch(this.base + '/fonts/inter-latin-400-normal.woff2')).ok;
    return this;
  }

  async stop() {
    for (const c of this.children.reverse()) {
      if (c.exitCode === null) {
        c.kill('SIGTERM');
        await new Promise((r) => { c.once('exit', r); setTimeout(r, 3000); });
      }
    }
    if (this.dataDir) fs.rmSync(this.dataDir, { recursive: true, force: true });
  }

  async sim(method, p, body) {
    const res = await fetch(this.control + p, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`simhub ${method} ${p}: ${JSON.stringify(json)}`);
    return json;
  }

  reset() { return this.sim('POST', '/reset'); }
  faults(f) { return this.sim('POST', '/faults', f); }
  tick(seconds) { return this.sim('POST', `/tick?seconds=${seconds}`); }
  clearCommands() { return this.sim('DELETE', '/commands'); }

  /** The write commands the hub received since the last clear, parsed. */
  async writes() {
    const list = await this.sim('GET', '/commands');
    return list.map((c) => JSON.parse(c.text))
      .filter((c) => !/^(GET_|FIRMWARE|DEVICES_SN|INFO|READ_|VIEW_|STATISTICS|ENGINEERS_DATA)/.test(Object.keys(c)[0]));
  }

  /** A write through the API, for setting the scene. */
  async act(action, params) {
    const res = await fetch(this.base + '/api/action', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(Object.assign({ action }, params)),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${action}: ${JSON.stringify(json)}`);
    return json;
  }

  async status() {
    const res = await fetch(this.base + '/api/status?force=1');
    return res.json();
  }
}

let browserPromise = null;
function browser() {
  if (!browserPromise) {
    browserPromise = chromium.launch({
      executablePath: CHROMIUM,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
    });
  }
  return browserPromise;
}

async function closeBrowser() {
  if (browserPromise) {
    const b = await browserPromise;
    browserPromise = null;
    await b.close();
  }
}

/**
 * A page on the stack's dashboard that records console errors. With
 * EMBERLY_PAGE_FROM=source the page's own files come from web/public
 * instead of the build, which saves a rebuild while working on them.
 */
const openContexts = new Set();

async function openPage(stack, opts = {}) {
  const b = await browser();
  const context = await b.newContext({
    viewport: opts.viewport || { width: 1440, height: 900 },
    deviceScaleFactor: 1,
    hasTouch: !!opts.hasTouch,
    isMobile: !!opts.isMobile,
  });
  // Policy violations land among the console errors every test checks.
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error('CSP violation: ' + e.violatedDirective + ' blocked ' + (e.blockedURI || 'inline') +
        ' at ' + e.sourceFile + ':' + e.lineNumber);
    });
  });
  openContexts.add(context);
  context.on('close', () => openContexts.delete(context));
  const page = await context.newPage();
  page.consoleErrors = [];
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const url = (msg.location() && msg.location().url) || '';
    if (!stack.fontsServed && url.includes('/fonts/')) return;
    page.consoleErrors.push(msg.text() + (url ? ' @ ' + url : ''));
  });
  page.on('pageerror', (err) => page.consoleErrors.push('pageerror: ' + err.message));
  if (process.env.EMBERLY_PAGE_FROM === 'source') {
    await page.route(/\/(js\/[\w/-]+\.js|[\w-]+\.css|index\.html)?(\?.*)?$/, (route) => {
      const u = new URL(route.request().url());
      if (u.pathname.startsWith('/api/')) return route.fallback();
      const name = u.pathname === '/' ? 'index.html' : u.pathname.slice(1);
      const file = path.join(SOURCE_WEB, name);
      if (!fs.existsSync(file)) return route.fallback();
      const type = { html: 'text/html', js: 'text/javascript', css: 'text/css' }[name.split('.').pop()];
      return route.fulfill({ body: fs.readFileSync(file), contentType: type + '; charset=utf-8' });
    });
  }
  if (opts.beforeGoto) await opts.beforeGoto(page);
  await page.goto(stack.base + '/' + (opts.hash || ''));
  if (opts.waitForStatus !== false) await waitForCards(page);
  return page;
}

/**
 * The life every test file shares: one stack started before its tests
 * (unless the network guard skips them), reset before each test unless
 * reset is false, and every page a test opened closed after it. stack is
 * the Stack's options, or a function giving them at start. Returns
 * { guard, stack } with stack filled in once started.
 */
function suite({ stack: opts, reset = true, setup, teardown } = {}) {
  const nt = require('node:test');
  const t = { guard: networkGuard(), stack: null };
  nt.before(async () => {
    if (t.guard) return;
    if (setup) await setup();
    t.stack = await new Stack(typeof opts === 'function' ? opts() : opts).start();
  });
  nt.after(async () => {
    if (teardown) await teardown();
    if (t.stack) await t.stack.stop();
    await closeBrowser();
  });
  if (reset) nt.beforeEach(async () => { if (t.stack) await t.stack.reset(); });
  nt.afterEach(async () => {
    await Promise.all([...openContexts].map((c) => c.close().catch(() => {})));
  });
  return t;
}

/** The first status load has drawn the header. */
async function waitForCards(page) {
  await page.waitForFunction(() => document.querySelector('#statusline').textContent !== 'connecting…');
}

/** Runs a status load the way the periodic refresh does, and waits for it. */
function refresh(page, force) {
  return page.evaluate(async (f) => (await import(location.origin + '/js/api.js')).loadStatus(f), !!force);
}

/** Waits until the page has drawn a frame after now, so its resize observers have run. */
function nextFrame(page) {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

/**
 * Marks the snapshot the page shows, so that nextStatus can wait for a
 * newer one: the tabs fill in their figures as it arrives.
 */
function markStatus(page) {
  return page.evaluate(async () => {
    const { state } = await import(location.origin + '/js/state.js');
    window.emberlyState = state;
    state.status.markedByTest = true;
  });
}

/** Waits until a snapshot newer than the marked one has been drawn. */
function nextStatus(page) {
  return page.waitForFunction(() => window.emberlyState.status && !window.emberlyState.status.markedByTest);
}

/**
 * Moves the pointer to a spot of an element, given as fractions of its
 * width and height, and returns how far the shown chart tooltip lies from
 * the pointer in px (0 when over it), or null when no tooltip shows.
 */
async function tipDistance(page, target, fx, fy, tip = '.chart-tip') {
  const box = await page.locator(target).boundingBox();
  const x = box.x + box.width * fx;
  const y = box.y + box.height * fy;
  await page.mouse.move(x, y);
  return page.$eval(tip, (el, [px, py]) => {
    if (el.hidden) return null;
    const r = el.getBoundingClientRect();
    if (!r.width || !Number.isFinite(r.left) || !Number.isFinite(r.top)) return null;
    const dx = Math.max(r.left - px, 0, px - r.right);
    const dy = Math.max(r.top - py, 0, py - r.bottom);
    return Math.hypot(dx, dy);
  }, [x, y]);
}

/** Waits for the toast to show this text. */
async function toastText(page, text, isError) {
  const sel = '#toast.show' + (isError ? '.err' : ':not(.err)');
  await page.waitForFunction(([s, t]) => {
    const el = document.querySelector(s);
    return el && el.textContent === t;
  }, [sel, text], { timeout: 5000 }).catch(async () => {
    const got = await page.evaluate(() => document.querySelector('#toast').outerHTML);
    throw new Error(`toast ${JSON.stringify(text)} not shown; have ${got}`);
  });
}

/** Console errors apart from the failed requests a test provoked on purpose. */
function unexpectedErrors(page, allowed = []) {
  return page.consoleErrors.filter((e) => !allowed.some((re) => re.test(e)));
}

module.exports = {
  BUILD, Stack, browser, closeBrowser, markStatus, nextFrame, nextStatus, openPage, refresh, suite, tipDistance, toastText, networkGuard, unexpectedErrors, waitForCards,
};
