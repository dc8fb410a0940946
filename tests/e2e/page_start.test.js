// The page's start sequence and routing in the real window against the demo
// service: the first start, the refused account, the service out of order,
// found copies of the game and the screenshots of the sign-in view and a
// notice.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startLauncher, makeHome } = require('./harness');
const { startDemoService } = require('./demo_service');
const p = require('./player');

describe('against the demo service', () => {
  let service;

  before(async () => {
    // A slow download, so that the update of an adopted copy can be seen.
    service = await startDemoService({ switches: ['--slow-download=3'] });
  });

  after(async () => {
    if (service) await service.stop();
  });

  test('a first start without a session calls the start-up commands first and shows the sign-in view', async () => {
    const launcher = await startLauncher({ env: service.env });
    try {
      await p.waitForView(launcher, 'signin');
      const entries = await p.trace(launcher);
      const names = p.calls(entries);
      assert.deepEqual(names.slice(0, 4), ['links', 'boot', 'news_cached', 'launcher_update_check'], names.join());
      // Nothing shows before the status is routed, and no channel check runs.
      const routed = entries.findIndex((e) => e.answer === 'refresh');
      assert.ok(routed > 0, names.join());
      assert.ok(entries.slice(0, routed + 1).every((e) => e.view === null), JSON.stringify(entries));
      assert.ok(!names.includes('latest'), names.join());
      assert.ok(!names.includes('found'), names.join());

      const look = await p.page(
        launcher,
        `return {
           who: document.getElementById('who').classList.contains('hide'),
           gear: document.getElementById('gear').classList.contains('hide'),
           veil: !document.getElementById('dim').classList.contains('hide'),
           focus: document.activeElement && document.activeElement.id,
           error: document.getElementById('signerr').textContent,
           chips: [...document.querySelectorAll('#links .link-chip')].map((c) => c.textContent),
         };`
      );
      assert.deepEqual(look, { who: true, gear: true, veil: true, focus: 'sname', error: '', chips: ['Discord'] });
      for (const file of await p.screenshots(launcher, 'start-signin')) assert.ok(fs.statSync(file).size > 10000, file);
    } finally {
      await launcher.quit();
    }
  });

  test('a refused account gets the invite-list notice, and Log out leads back to the sign-in view', async () => {
    const launcher = await startLauncher({ env: service.env });
    try {
      await p.signIn(launcher, 'Wren#0007', 'corvantis');
      const n = await p.waitForNotice(launcher, "This account isn't in this playtest.");
      assert.equal(n.text, "Wren isn't on the invite list.");
      assert.equal(n.mark, 'mk r');
      assert.deepEqual(n.buttons, [['Log out', 'btn quiet']]);
      assert.match(n.bg, /art\/v9\.webp/);
      for (const file of await p.screenshots(launcher, 'start-notice')) assert.ok(fs.statSync(file).size > 10000, file);

      await p.clickNoticeButton(launcher, 'Log out');
      await p.waitForView(launcher, 'signin');
      assert.deepEqual(
        await p.page(
          launcher,
          `return [document.getElementById('who').classList.contains('hide'), document.getElementById('sname').value,
                   document.getElementById('spass').value];`
        ),
        [true, 'Wren#0007', '']
      );
      assert.ok(p.calls(await p.trace(launcher)).includes('logout'));
    } finally {
      await launcher.quit();
    }
  });

  describe('found copies of the game', () => {
    // A signed-in player without an install; the user's folders hold a copy.
    async function startWithCopy(folder, build) {
      const user = p.makeUserHome();
      p.makeGameCopy(path.join(user.home, folder, 'Corvantis'), build);
      const home = makeHome();
      fs.writeFileSync(
        path.join(home, 'launcher.json'),
        JSON.stringify({ session: 'e2e-session', name: 'Rook#0042', email: 'rook@example.com', email_known: true })
      );
      const launcher = await startLauncher({ home, env: { ...service.env, ...user.env } });
      return { launcher, user, copy: path.join(user.home, folder, 'Corvantis') };
    }

    test('a desktop copy of build 0: its notice, then Fresh install offers the install', async () => {
      const { launcher, user, copy } = await startWithCopy('Desktop', 0);
      try {
        const n = await p.waitForNotice(launcher, 'Found a copy of Corvantis on the desktop.');
        assert.equal(n.mark, 'mk');
        assert.equal(n.tip, copy);
        assert.match(n.text, /^It is at .*Desktop\/Corvantis\. We can update it to build 1042 \(\d+ MB\) instead of downloading everything again\.$/);
        assert.deepEqual(n.buttons, [
          ['Update this copy', 'btn gold'],
          ['Choose a folder', 'btn'],
          ['Fresh install', 'btn quiet'],
        ]);
        await p.clickNoticeButton(launcher, 'Fresh install');
        const panel = await p.waitForPanel(launcher, /^Build 1042 · \d+ MB to download$/);
        assert.deepEqual([panel.button, panel.enabled, panel.info], ['Install', true, '']);
        assert.ok(p.calls(await p.trace(launcher)).includes('decline'));
        assert.ok(fs.existsSync(path.join(copy, 'Corvantis.x86_64')), 'the declined copy stays');
      } finally {
        await launcher.quit();
        user.remove();
      }
    });

    test('a downloads copy of build 12: Update this copy adopts it and updates it at once', async () => {
      const { launcher, user, copy } = await startWithCopy('Downloads', 12);
      try {
        const n = await p.waitForNotice(launcher, 'Found Corvantis build 12 in Downloads.');
        assert.equal(n.tip, copy);
        await p.clickNoticeButton(launcher, 'Update this copy');
        const running = await p.waitFor(
          launcher,
          `const b = document.getElementById('play');
           return b.textContent === 'Updating' ? [b.textContent, b.disabled, document.getElementById('playnote').textContent] : null;`,
          'the update of the adopted copy'
        );
        assert.deepEqual(running, ['Updating', true, 'Updating to build 1042']);
        const panel = await p.waitForPanel(launcher, 'Build 1042 · up to date');
        assert.deepEqual([panel.dot, panel.button, panel.info], [true, 'Play', 'Installed: build 1042 · Latest']);
        assert.equal(fs.readFileSync(path.join(copy, 'build.txt'), 'utf8').trim(), '1042');
      } finally {
        await launcher.quit();
        user.remove();
      }
    });
  });
});

test('the launcher service out of order: the red service notice, and Try again runs the start again', async () => {
  const service = await startDemoService({ switches: ['--unavailable', 'api'] });
  const launcher = await startLauncher({ env: service.env });
  try {
    const n = await p.waitForNotice(launcher, "The launcher service isn't available.");
    assert.deepEqual(
      [n.text, n.mark, n.buttons],
      [
        "The servers answered, but the launcher service isn't available right now. Try again in a bit.",
        'mk r',
        [
          ['Try again', 'btn gold'],
          ['Copy the log', 'btn'],
        ],
      ]
    );
    const before = (await p.trace(launcher)).length;
    await p.clickNoticeButton(launcher, 'Try again');
    await launcher.driver.wait(
      async () => (await p.trace(launcher)).slice(before).some((e) => e.answer === 'refresh'),
      30000,
      'the second status request'
    );
    const again = await p.trace(launcher);
    assert.deepEqual(p.calls(again.slice(before)), ['boot', 'refresh']);
    assert.equal((await p.notice(launcher)).title, "The launcher service isn't available.");
  } finally {
    await launcher.quit();
    await service.stop();
  }
});
