// The launcher window end to end: start-up, the page API, the grants and the
// content-security policy, on the real window under Xvfb.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { startLauncher, makeHome } = require('./harness');

let launcher;

before(async () => {
  launcher = await startLauncher();
});

after(async () => {
  if (launcher) await launcher.quit();
});

test('boot from the page answers the start-up snapshot', async () => {
  const reply = await launcher.invoke('boot');
  assert.ok(reply.ok, JSON.stringify(reply));
  assert.equal(reply.ok.version, '0.2.1');
  assert.equal(reply.ok.platform, 'linux');
  assert.equal(reply.ok.signedIn, false);
  assert.equal(reply.ok.channel, 'latest');
  // The setup step ran in the temporary home: launcher.json is not written
  // yet, but the web view keeps its data there and nowhere else.
  assert.ok(fs.existsSync(path.join(launcher.home, 'webview')));

  const file = await launcher.screenshot('window-boot.png');
  assert.ok(fs.statSync(file).size > 1000);
});

test('the shell rejects unknown commands and bad arguments with its own texts', async () => {
  assert.deepEqual(await launcher.invoke('no_such_command'), { err: 'command no_such_command not found' });
  const bad = await launcher.invoke('set_close', { on: 'yes' });
  assert.ok(bad.err && bad.err.includes('set_close'), JSON.stringify(bad));
});

test('the window opens at its configured size, centred, undecorated', async () => {
  const rect = await launcher.driver.manage().window().getRect();
  assert.equal(rect.width, 1280);
  assert.equal(rect.height, 760);
  const screen = await launcher.driver.executeScript('return [screen.width, screen.height]');
  assert.equal(rect.x, Math.floor((screen[0] - 1280) / 2));
  assert.equal(rect.y, Math.floor((screen[1] - 760) / 2));
  const inner = await launcher.driver.executeScript('return [innerWidth, innerHeight]');
  assert.deepEqual(inner, [1280, 760]);
});

test('the window cannot be made smaller than 1024 x 640', async () => {
  const window = launcher.driver.manage().window();
  await window.setRect({ width: 800, height: 500 });
  const small = await window.getRect();
  assert.ok(small.width >= 1024 && small.height >= 640, JSON.stringify(small));
  await window.setRect({ width: 1280, height: 760 });
});

test('window calls outside the grants are refused and change nothing', async () => {
  const before = await launcher.driver.manage().window().getRect();
  const refused = [
    ['hide'], ['show'], ['maximize'], ['unminimize'], ['setSize', 800, 600],
    ['setTitle', 'other'], ['setDecorations', true], ['create', 'second'],
  ];
  for (const [method, ...args] of refused) {
    const reply = await launcher.windowCall(method, ...args);
    assert.ok(reply.err && /not allowed/.test(reply.err), `${method}: ${JSON.stringify(reply)}`);
  }
  assert.deepEqual(await launcher.driver.manage().window().getRect(), before);
  assert.equal(await launcher.driver.getTitle(), 'Corvantis');
  assert.equal(await launcher.driver.executeScript('return document.visibilityState'), 'visible');
});

test('the page API delivers events to every listener until it unlistens', async () => {
  const seen = await launcher.driver.executeScript(`
    const seen = [];
    const stop = corvantis.listen('progress', (e) => seen.push(['a', e.event, e.payload]));
    corvantis.listen('progress', (e) => seen.push(['b', e.payload.got]));
    window.__corvantisEvent('progress', { phase: 'download', got: 1, total: 2 });
    stop();
    window.__corvantisEvent('progress', { phase: 'download', got: 2, total: 2 });
    window.__corvantisEvent('game-exited', 0);
    return seen;`);
  assert.deepEqual(seen, [
    ['a', 'progress', { phase: 'download', got: 1, total: 2 }],
    ['b', 1],
    ['b', 2],
  ]);
});

test('the content-security policy blocks every connection but the IPC', async () => {
  const result = await launcher.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const img = new Image();
    const imgDone = new Promise((r) => { img.onload = () => r('loaded'); img.onerror = () => r('blocked'); });
    img.src = 'https://127.0.0.1:9/x.png';
    const data = new Image();
    const dataDone = new Promise((r) => { data.onload = () => r('loaded'); data.onerror = () => r('blocked'); });
    data.src = 'data:image/gif;base64,R0lGODlhAQABAAAAACH5BAEKAAEALAAAAAABAAEAAAICTAEAOw==';
    Promise.all([
      fetch('index.html').then(() => 'fetched', () => 'blocked'),
      imgDone, dataDone,
      corvantis.invoke('boot').then(() => 'ipc', () => 'ipc refused'),
    ]).then((r) => setTimeout(() => done({ r, violations }), 100));`);
  assert.deepEqual(result.r, ['blocked', 'blocked', 'loaded', 'ipc']);
  assert.ok(result.violations.includes('connect-src'), JSON.stringify(result.violations));
  assert.ok(result.violations.includes('img-src'), JSON.stringify(result.violations));
});

test('a path outside the asset table answers 404', async () => {
  const { driver } = launcher;
  await driver.get('corvantis://localhost/no/such/file.js');
  assert.equal(await driver.executeScript('return document.body.innerText.trim()'), 'not found');
  await driver.get('corvantis://localhost/index.html');
  await driver.wait(async () => driver.executeScript('return typeof corvantis === "object"'), 10000);
  assert.ok((await launcher.invoke('boot')).ok);
});

test('replies that arrive after the page reloaded are dropped; the new page works', async () => {
  // A downloads host that takes every connection and drops it after a while,
  // so the page's network calls are still open when it reloads.
  let accepted = 0;
  const server = net.createServer((socket) => {
    accepted += 1;
    socket.on('error', () => {});
    setTimeout(() => socket.destroy(), 1500);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const home = makeHome();
  const profile = path.join(home, 'slow-profile.json');
  fs.writeFileSync(profile, JSON.stringify({ connect_to: [`::127.0.0.1:${server.address().port}`] }));
  const slow = await startLauncher({ home, env: { QM_TEST_PROFILE: profile } });
  try {
    const { driver } = slow;
    await driver.executeScript(`
      for (const cmd of ['news', 'latest', 'news', 'latest']) corvantis.invoke(cmd).catch(() => {});
      return true;`);
    await driver.wait(async () => accepted > 0, 10000, 'a call reached the host');
    await driver.navigate().refresh();
    await driver.wait(async () => driver.executeScript('return typeof corvantis === "object"'), 10000);
    // The old page's replies come back now, into a page that no longer waits.
    await new Promise((r) => setTimeout(r, 2500));
    const reply = await slow.invoke('boot');
    assert.ok(reply.ok && reply.ok.version === '0.2.1', JSON.stringify(reply));
    const late = await slow.invoke('news');
    assert.ok(late.err, JSON.stringify(late));
  } finally {
    await slow.quit();
    server.close();
  }
});

// Starts a launcher through a wrapper that records its exit status.
async function startRecorded() {
  const dir = makeHome();
  const status = path.join(dir, 'status');
  const wrapper = path.join(dir, 'launcher.sh');
  fs.writeFileSync(wrapper, '#!/bin/sh\n"$E2E_LAUNCHER" "$@"\necho $? > "$E2E_STATUS"\n', { mode: 0o755 });
  const launched = await startLauncher({
    binary: wrapper,
    env: { E2E_LAUNCHER: process.env.LAUNCHER_BIN, E2E_STATUS: status },
  });
  // The exit status once the launcher has ended (within ten seconds), else null.
  launched.exitStatus = async () => {
    for (let i = 0; i < 100 && !fs.existsSync(status); i++) await new Promise((r) => setTimeout(r, 100));
    return fs.existsSync(status) ? fs.readFileSync(status, 'utf8').trim() : null;
  };
  return launched;
}

test('two close calls at once (a double click) end the launcher cleanly', async () => {
  const closing = await startRecorded();
  let status;
  try {
    await closing.driver
      .executeScript('corvantis.window.close(); corvantis.window.close(); return true')
      .catch(() => {});
    status = await closing.exitStatus();
  } finally {
    await closing.quit();
  }
  assert.equal(status, '0');
});

function xdotool(...args) {
  try {
    return execFileSync('xdotool', args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

const haveXdotool = (() => {
  try {
    execFileSync('xdotool', ['version'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
})();

test('the folder picker holds only its own call', { skip: !haveXdotool && 'needs xdotool' }, async () => {
  const picking = await startLauncher();
  try {
    const { driver } = picking;
    // The dialog has no title: it is the one visible window that was not
    // there before the call.
    const visible = () =>
      xdotool('search', '--onlyvisible', '--class', '.*').split('\n').filter(Boolean);
    const before = new Set(visible());
    const dialogs = () => visible().filter((w) => !before.has(w));
    const waitFor = (what, fn) => driver.wait(fn, 10000, what);

    await driver.executeScript(`
      corvantis.invoke('pick_folder').then((v) => { window.__picked = { ok: v }; },
                                          (e) => { window.__picked = { err: String(e) }; });
      return true;`);
    await waitFor('the dialog', async () => dialogs().length > 0);
    // Other calls go on while the dialog is open.
    const boot = await picking.invoke('boot');
    assert.ok(boot.ok, JSON.stringify(boot));
    assert.equal(await driver.executeScript('return window.__picked === undefined'), true);
    // Cancelled: nothing picked, and the dialog is gone.
    // The dialog may show as more than one X window; Escape goes to each.
    for (const dialog of dialogs()) {
      xdotool('windowfocus', '--sync', dialog);
      xdotool('key', '--window', dialog, 'Escape');
    }
    await waitFor('the answer', async () => driver.executeScript('return window.__picked !== undefined'));
    assert.deepEqual(await driver.executeScript('return window.__picked'), { ok: null });
    await waitFor('the dialog to go', async () => dialogs().length === 0);
  } finally {
    await picking.quit();
  }
});

test('a press on a drag region moves the window; a press on a top-bar button does not',
  { skip: !haveXdotool && 'needs xdotool' }, async () => {
    const { driver } = launcher;
    const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
    await driver.wait(async () => driver.executeScript('return !!document.querySelector("#links button")'),
      10000, 'the link chips');
    // Presses at the centre of an element and moves the pointer by (50, 30).
    const dragFrom = async (selector) => {
      const win = await driver.manage().window().getRect();
      const [x, y] = await driver.executeScript(`
        const r = document.querySelector(arguments[0]).getBoundingClientRect();
        return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];`, selector);
      const [px, py] = [win.x + x, win.y + y];
      xdotool('mousemove', '--sync', String(px), String(py));
      await sleep(100);
      xdotool('mousedown', '1');
      await sleep(200);
      for (let i = 1; i <= 10; i++) {
        xdotool('mousemove', String(px + 5 * i), String(py + 3 * i));
        await sleep(30);
      }
      xdotool('mouseup', '1');
      await sleep(300);
      const moved = await driver.manage().window().getRect();
      return [moved.x - win.x, moved.y - win.y];
    };
    assert.deepEqual(await dragFrom('.dragbar'), [50, 30]);
    assert.deepEqual(await dragFrom('#logo'), [50, 30]);
    assert.deepEqual(await dragFrom('#links button'), [0, 0]);
    await driver.manage().window().setRect({ x: 0, y: 0 });
  });

test('closing from the page ends the launcher', async () => {
  const { execFileSync } = require('node:child_process');
  const pid = launcher.driverProcess.pid;
  const running = () => execFileSync('ps', ['--ppid', String(pid), '-o', 'comm='], { encoding: 'utf8' });
  assert.ok(running().includes('corvantis'));
  // The session may end with the window before this call returns.
  await launcher.driver.executeScript('corvantis.window.close(); return true').catch(() => {});
  let children = '';
  for (let i = 0; i < 100; i++) {
    try {
      children = running();
    } catch {
      children = '';
    }
    if (!children.includes('corvantis')) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(!children.includes('corvantis'), children);
});
