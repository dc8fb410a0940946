// The page when things go wrong, in the real window against the demo service:
// installs that fail, a manifest that fails its check, a required update and
// the play panel without a download server.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startLauncher, makeHome } = require('./harness');
const { startDemoService } = require('./demo_service');
const p = require('./player');

// A launcher home with a signed-in player who has answered the e-mail prompt
// and the offer of found copies; `more` adds settings.
function signedInHome(more = {}) {
  const home = makeHome();
  fs.writeFileSync(
    path.join(home, 'launcher.json'),
    JSON.stringify({
      session: 'e2e-session',
      name: 'Rook#0042',
      email: 'rook@example.com',
      email_known: true,
      scan_done: true,
      ...more,
    })
  );
  return home;
}

// Starts a service and a signed-in launcher whose user home is fresh.
async function start(switches, homeSettings, state) {
  const service = await startDemoService({ switches, state });
  const user = p.makeUserHome();
  const launcher = await startLauncher({ home: signedInHome(homeSettings), env: { ...service.env, ...user.env } });
  return {
    service,
    user,
    launcher,
    async stop() {
      await launcher.quit();
      await service.stop();
      user.remove();
    },
  };
}

const INSTALL_BUTTONS = [
  ['Try again', 'btn gold'],
  ['Copy the log', 'btn'],
  ['Settings', 'btn quiet'],
];
const NETWORK_TEXT = "We couldn't reach the download server. Your files are fine. Check your connection and try again.";
const CHECK_TEXT =
  "The download didn't match what we published, so we threw it away. Your files are fine. Try again in a bit.";

describe('installs that fail', () => {
  const cases = [
    [['--lying-download=size'], "The download didn't check out.", CHECK_TEXT],
    [['--lying-download=digest'], "The download didn't check out.", CHECK_TEXT],
    [['--unavailable-archives'], "The download didn't finish.", NETWORK_TEXT],
  ];
  for (const [switches, title, text] of cases) {
    test(`${switches.join(' ')}: "${title}"`, async () => {
      const run = await start(switches);
      try {
        const { launcher } = run;
        await p.waitForPanel(launcher, /^Build 1042 · \d+ MB to download$/);
        await p.click(launcher, 'play');
        const n = await p.waitForNotice(launcher, title);
        assert.deepEqual([n.text, n.mark, n.buttons], [text, 'mk r', INSTALL_BUTTONS]);
        // Try again runs the install once more, with the same end.
        const skip = (await p.trace(launcher)).length;
        await p.clickNoticeButton(launcher, 'Try again');
        await launcher.driver.wait(
          async () => (await p.trace(launcher)).slice(skip).some((e) => e.answer === 'install_game'),
          30000,
          'the second install'
        );
        assert.equal((await p.waitForNotice(launcher, title)).text, text);
        assert.ok(!fs.existsSync(path.join(run.user.home, 'Games', 'Corvantis', 'Corvantis.x86_64')));
        // Settings from the notice.
        await p.clickNoticeButton(launcher, 'Settings');
        await p.waitForView(launcher, 'settings');
        assert.equal(await p.text(launcher, 'setfiles'), 'Not installed');
      } finally {
        await run.stop();
      }
    });
  }

  test('a slow download that breaks off: "The update stopped at N%."', async () => {
    const run = await start(['--slow-download=30']);
    try {
      const { launcher } = run;
      await p.waitForPanel(launcher, /^Build 1042 · \d+ MB to download$/);
      await p.click(launcher, 'play');
      await p.waitFor(launcher, `return parseInt(document.getElementById('barfill').style.width, 10) >= 10;`, 'a tenth of the download');
      await run.service.stop();
      const n = await p.waitFor(
        launcher,
        `return document.getElementById('notice').classList.contains('hide') ? null : document.getElementById('ntitle').textContent;`,
        'the install-error notice'
      );
      const stopped = /^The update stopped at (\d+)%\.$/.exec(n);
      assert.ok(stopped && Number(stopped[1]) >= 10 && Number(stopped[1]) < 100, n);
      const shown = await p.notice(launcher);
      assert.deepEqual([shown.text, shown.buttons], [NETWORK_TEXT, INSTALL_BUTTONS]);
    } finally {
      await run.stop();
    }
  });

  test('a manifest that fails its check: Experimental offers Latest, which fails the same way', async () => {
    const run = await start(['--bad-signature'], { channel: 'experimental' });
    try {
      const { launcher } = run;
      const title = "We couldn't check for updates.";
      const text =
        "The update info we got didn't match what we signed, so we ignored it. Your files are fine. Try again in a bit.";
      const n = await p.waitForNotice(launcher, title);
      assert.deepEqual(
        [n.text, n.mark, n.buttons],
        [
          text,
          'mk r',
          [
            ['Try again', 'btn gold'],
            ['Use Latest', 'btn'],
            ['Copy the log', 'btn'],
          ],
        ]
      );
      const skip = (await p.trace(launcher)).length;
      await p.clickNoticeButton(launcher, 'Use Latest');
      await launcher.driver.wait(
        async () => (await p.trace(launcher)).slice(skip).some((e) => e.answer === 'latest'),
        30000,
        'the check of Latest'
      );
      const latest = await p.waitForNotice(launcher, title);
      assert.deepEqual(latest.buttons, INSTALL_BUTTONS);
      assert.ok(p.calls((await p.trace(launcher)).slice(skip)).includes('set_channel'));
      assert.equal(JSON.parse(fs.readFileSync(path.join(launcher.home, 'launcher.json'), 'utf8')).channel, 'latest');
      // Try again here runs the start sequence, not an install.
      const again = (await p.trace(launcher)).length;
      await p.clickNoticeButton(launcher, 'Try again');
      await launcher.driver.wait(
        async () => (await p.trace(launcher)).slice(again).some((e) => e.answer === 'latest'),
        30000,
        'the check after Try again'
      );
      const names = p.calls((await p.trace(launcher)).slice(again));
      assert.deepEqual(names.slice(0, 2), ['boot', 'refresh'], names.join());
      assert.ok(!names.includes('install_game'), names.join());
      await p.waitForNotice(launcher, title);
    } finally {
      await run.stop();
    }
  });
});

describe('an installed build and a changed download server', () => {
  // One service state for the whole group: the launcher's session lives on.
  let state;
  let user;
  let home;

  before(async () => {
    state = fs.mkdtempSync(path.join(os.tmpdir(), 'corvantis-demo-state-'));
    user = p.makeUserHome();
    home = signedInHome();
    const service = await startDemoService({ state });
    const launcher = await startLauncher({ home, env: { ...service.env, ...user.env } });
    try {
      await p.waitForPanel(launcher, /^Build 1042 · \d+ MB to download$/);
      await p.click(launcher, 'play');
      await p.waitForPanel(launcher, 'Build 1042 · up to date');
    } finally {
      await launcher.quit();
      await service.stop();
    }
  });

  after(() => {
    for (const dir of [state, home]) if (dir) fs.rmSync(dir, { recursive: true, force: true });
    if (user) user.remove();
  });

  test('the play panel without the download server', async () => {
    const rows = [
      // [switches, installed] -> [status line, button, enabled]
      [['--unreachable', 'downloads'], true, ['Build 1042', 'Play', true]],
      [['--unavailable', 'downloads'], true, ['Build 1042', 'Play', true]],
      [['--unreachable', 'downloads'], false, ["Can't reach the download server.", 'Install', false]],
      [['--unavailable', 'downloads'], false, ['The game is not installed yet', 'Install', false]],
    ];
    for (const [switches, installed, [line, button, enabled]] of rows) {
      const service = await startDemoService({ switches, state });
      const launcher = await startLauncher({
        home: installed ? home : signedInHome(),
        env: { ...service.env, ...user.env, HOME: installed ? user.home : makeHome() },
      });
      try {
        const panel = await p.waitForPanel(launcher, line);
        const label = `${switches.join(' ')} ${installed ? 'installed' : 'not installed'}`;
        assert.deepEqual([panel.button, panel.enabled, panel.hidden], [button, enabled, false], label);
        assert.equal(panel.info, installed ? 'Installed: build 1042 · Latest' : '', label);
      } finally {
        await launcher.quit();
        await service.stop();
      }
    }
  });

  test('a required update: its notice, the release notes and the update', async () => {
    // A slow download, so that the update shows while it runs.
    const service = await startDemoService({ switches: ['--playtest-update', '--slow-download=2'], state });
    const launcher = await startLauncher({ home, env: { ...service.env, ...user.env } });
    try {
      const n = await p.waitForNotice(launcher, 'This build is out of date.');
      assert.match(n.text, /^Build 1050 is needed to play\. The download is \d+ MB\.$/);
      assert.equal(n.mark, 'mk');
      assert.deepEqual(n.buttons, [
        ['Update to build 1050', 'btn gold'],
        ['Release notes', 'btn quiet'],
      ]);
      await p.clickNoticeButton(launcher, 'Release notes');
      await p.waitForView(launcher, 'article');
      assert.equal(await p.text(launcher, 'atitle'), 'The Hollow Reach opens');
      await p.click(launcher, 'aclose');
      assert.equal((await p.waitForNotice(launcher, 'This build is out of date.')).buttons.length, 2);

      await p.clickNoticeButton(launcher, 'Update to build 1050');
      const running = await p.panel(launcher);
      assert.deepEqual([running.button, running.line], ['Updating', 'Updating to build 1050']);
      const done = await p.waitForPanel(launcher, 'Build 1050 · up to date');
      assert.equal(done.info, 'Installed: build 1050 · Latest');
    } finally {
      await launcher.quit();
      await service.stop();
    }
  });
});
