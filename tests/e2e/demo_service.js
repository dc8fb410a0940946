// Starts tools/demo-service for the page tests: the service API host and the
// downloads host on loopback, with the switches a test asks for. The launcher
// reaches it through the test profile that the service writes:
//
//   const { startDemoService } = require('./demo_service');
//   const service = await startDemoService({ switches: ['--slow-download=5'] });
//   const launcher = await startLauncher({ env: service.env });
//   ...
//   await launcher.quit();
//   await service.stop();
//
// Each service gets a fresh state folder (accounts as on a first start)
// unless `state` is given; the pictures it makes are kept in a cache folder
// and copied into the next fresh state, which spares their making.
//
// Environment (set by the ctest entry): DEMO_SERVICE_BIN.
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const DEMO_SERVICE_BIN = process.env.DEMO_SERVICE_BIN;
const PICTURE_CACHE = path.join(os.tmpdir(), `corvantis-demo-pictures-v1-${process.getuid()}`);

function copyFolder(from, to) {
  fs.mkdirSync(to, { recursive: true });
  for (const name of fs.readdirSync(from)) fs.copyFileSync(path.join(from, name), path.join(to, name));
}

// Options: switches (demo-service arguments), state (its state folder),
// timeoutMs (how long to wait for its ready line; 180 s).
async function startDemoService(options = {}) {
  if (!DEMO_SERVICE_BIN) throw new Error('DEMO_SERVICE_BIN is not set');
  const fresh = !options.state;
  const state = options.state || fs.mkdtempSync(path.join(os.tmpdir(), 'corvantis-demo-'));
  if (fresh && fs.existsSync(PICTURE_CACHE)) copyFolder(PICTURE_CACHE, path.join(state, 'pictures'));

  const args = ['--state', state, ...(options.switches || [])];
  const child = spawn(DEMO_SERVICE_BIN, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const log = [];
  child.stderr.on('data', (d) => log.push(String(d)));

  const ready = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`the demo service did not get ready:\n${log.join('')}`));
    }, options.timeoutMs || 180000);
    child.stdout.on('data', (d) => {
      out += String(d);
      const line = out.split('\n').find((l) => l.startsWith('ready '));
      if (line) {
        clearTimeout(timer);
        resolve(line);
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`the demo service ended with ${code}:\n${log.join('')}`));
    });
  });

  if (fresh && !fs.existsSync(PICTURE_CACHE)) {
    const temp = `${PICTURE_CACHE}.${process.pid}`;
    copyFolder(path.join(state, 'pictures'), temp);
    try {
      fs.renameSync(temp, PICTURE_CACHE);
    } catch {
      fs.rmSync(temp, { recursive: true, force: true }); // another test was first
    }
  }

  const profile = ready.slice(ready.indexOf(' profile=') + ' profile='.length);
  const port = (key) => Number(ready.match(new RegExp(` ${key}=127\\.0\\.0\\.1:(\\d+)`))[1]);
  return {
    profile,
    apiPort: port('api'),
    downloadsPort: port('downloads'),
    state,
    log,
    // The environment that points the launcher at this service.
    env: { QM_TEST_PROFILE: profile },

    // Stops the service (and removes a fresh state folder).
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      if (fresh) fs.rmSync(state, { recursive: true, force: true });
    },
  };
}

module.exports = { startDemoService };
