// Starts the real launcher window through WebKitWebDriver and drives its page.
//
// Each call of startLauncher() starts one WebKitWebDriver on a free loopback
// port with the environment asked for (the driver hands its environment to
// the launcher it starts) and opens one session on the launcher. The launcher
// home is a fresh temporary folder unless `home` is given.
//
// Environment (set by the ctest entry): LAUNCHER_BIN, WEBDRIVER_BIN,
// TEST_OUTPUT_DIR.
'use strict';

const { Builder, Capabilities } = require('selenium-webdriver');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const LAUNCHER_BIN = process.env.LAUNCHER_BIN;
const WEBDRIVER_BIN = process.env.WEBDRIVER_BIN || 'WebKitWebDriver';
const OUTPUT_DIR = process.env.TEST_OUTPUT_DIR || os.tmpdir();

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, child) {
  for (let i = 0; i < 200; i++) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended with ${child.exitCode}`);
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('WebKitWebDriver did not open its port');
}

function makeHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'corvantis-e2e-'));
}

// Options: env (extra environment for the launcher), home (the launcher home;
// a fresh temporary folder by default), args (extra launcher arguments),
// binary (what the driver starts in place of LAUNCHER_BIN, such as a wrapper).
async function startLauncher(options = {}) {
  if (!LAUNCHER_BIN) throw new Error('LAUNCHER_BIN is not set');
  const home = options.home || makeHome();
  const port = await freePort();
  const env = { ...process.env, QM_LAUNCHER_HOME: home, ...(options.env || {}) };
  if (!env.QM_TEST_PROFILE) {
    // Without a service of its own, every host is mapped to a closed loopback
    // port, so a test never reaches past this machine.
    const profile = path.join(home, 'offline-profile.json');
    fs.writeFileSync(profile, JSON.stringify({ connect_to: ['::127.0.0.1:9'] }));
    env.QM_TEST_PROFILE = profile;
  }
  const log = [];
  const child = spawn(WEBDRIVER_BIN, [`--port=${port}`], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.on('data', (d) => log.push(String(d)));
  child.stderr.on('data', (d) => log.push(String(d)));
  await waitForPort(port, child);

  const caps = new Capabilities({
    browserName: 'corvantis-launcher',
    'webkitgtk:browserOptions': {
      binary: options.binary || LAUNCHER_BIN,
      args: ['--automation', ...(options.args || [])],
    },
  });
  let driver;
  try {
    driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities(caps)
      .build();
    await driver.manage().setTimeouts({ script: 30000 });
    await driver.wait(async () => driver.executeScript('return typeof corvantis === "object"'), 20000);
  } catch (error) {
    child.kill();
    error.message += `\nWebKitWebDriver output:\n${log.join('')}`;
    throw error;
  }

  const launcher = {
    driver,
    home,
    log,
    driverProcess: child,

    // Invokes a command from the page: {ok: value} or {err: text}.
    async invoke(name, args) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         corvantis.invoke(arguments[0], arguments[1]).then(
           (value) => done({ ok: value }), (error) => done({ err: String(error) }));`,
        name, args || {});
    },

    // Calls a window method of the page API: {ok: value} or {err: text}.
    async windowCall(method, ...args) {
      return driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const [method, args] = [arguments[0], arguments[1]];
         corvantis.window[method](...args).then(
           (value) => done({ ok: value === undefined ? null : value }),
           (error) => done({ err: String(error) }));`,
        method, args);
    },

    // Saves a PNG screenshot of the window into the test-output folder.
    async screenshot(name) {
      fs.mkdirSync(OUTPUT_DIR, { recursive: true });
      const file = path.join(OUTPUT_DIR, name);
      fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), 'base64'));
      return file;
    },

    // Ends the session and the driver; the launcher goes with them.
    async quit() {
      try {
        await driver.quit();
      } catch {
        // The window may already be closed.
      }
      child.kill();
      await new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) resolve();
        else child.once('exit', resolve);
      });
    },
  };
  return launcher;
}

module.exports = { startLauncher, makeHome, OUTPUT_DIR };
