// The page in the real launcher window: its formats, its notices and panel
// texts, that back-end text always stays text, the first start and how the
// sign-in view looks.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startLauncher } = require('./harness');

// Runs a function body in the page (its globals are the page script's).
function page(launcher, body, ...args) {
  return launcher.driver.executeScript(body, ...args);
}

// Waits until a page expression is true.
async function until(launcher, expression, what, ms = 20000) {
  await launcher.driver.wait(() => page(launcher, `return !!(${expression});`), ms, `waited for ${what}`);
}

// The visible view, or null.
const VISIBLE_VIEW = `return ['home', 'signin', 'emailask', 'settings', 'notice', 'article']
  .find((id) => !document.getElementById(id).classList.contains('hide')) || null;`;

// The notice's title, text, tooltip, mark classes and buttons.
const NOTICE = `return {
  title: document.getElementById('ntitle').textContent,
  text: document.getElementById('ntext').textContent,
  tip: document.getElementById('ntext').getAttribute('title'),
  mark: document.getElementById('nmark').className,
  buttons: [...document.querySelectorAll('#nbuttons button')].map((b) => [b.textContent, b.className]),
};`;

// Whether the launcher serves a command (the back end grows command by command).
async function serves(launcher, name) {
  const reply = await launcher.invoke(name);
  return !(reply.err && reply.err.includes('not found'));
}

describe('page functions in the window', () => {
  let launcher;

  before(async () => {
    launcher = await startLauncher();
    await until(launcher, 'typeof boot === "object" && boot !== null', 'the first boot reply');
  });

  after(async () => {
    if (launcher) await launcher.quit();
  });

  test('size and day format the examples', async () => {
    const sizes = [
      [0, '1 MB'],
      [499999, '1 MB'],
      [999499999, '999 MB'],
      [999600000, '1000 MB'],
      [1000000000, '1.0 GB'],
      [1250000000, '1.3 GB'],
      [1249999999, '1.2 GB'],
      [12345678901, '12.3 GB'],
    ];
    for (const [n, want] of sizes) {
      assert.equal(await page(launcher, 'return size(arguments[0]);', n), want, `size(${n})`);
    }
    const days = [
      ['2025-03-07', '7 Mar'],
      ['2024-12-31', '31 Dec'],
      ['2025-01-10', '10 Jan'],
      ['2025-13-01', ''],
      ['2025-00-10', ''],
      ['2025-3-07', ''],
      ['2025-03-07T10:00', ''],
      [' 2025-03-07', ''],
      ['7 March', ''],
      ['', ''],
    ];
    for (const [iso, want] of days) {
      assert.equal(await page(launcher, 'return day(arguments[0]);', iso), want, `day(${JSON.stringify(iso)})`);
    }
  });

  test('the rate sampler smooths samples and rounds the minutes left', async () => {
    const rate = await page(
      launcher,
      `const s = { at: 0, got: 0, rate: 0 };
       sampleRate(s, 10000000, 1000);
       sampleRate(s, 30000000, 2000);
       return [s.rate, size(s.rate)];`
    );
    assert.deepEqual(rate, [13000000, '13 MB']);
    const minutes = await page(
      launcher,
      'return [minutesLeft(20e6, 1e6), minutesLeft(150e6, 1e6), minutesLeft(89e6, 1e6), minutesLeft(1, 1e6)];'
    );
    assert.deepEqual(minutes, [1, 3, 1, 1]);

    // The progress texts: no rate in the first second, then size and time left.
    const texts = await page(
      launcher,
      `show('home');
       document.getElementById('progress').classList.remove('hide');
       speed = { at: performance.now(), got: 0, rate: 0 };
       progress({ phase: 'download', got: 5000000, total: 100000000 });
       const first = [document.getElementById('progleft').textContent, document.getElementById('progright').textContent, pct];
       speed = { at: performance.now() - 2000, got: 0, rate: 0 };
       progress({ phase: 'download', got: 20000000, total: 100000000 });
       const later = [document.getElementById('progleft').textContent, document.getElementById('progright').textContent, pct];
       progress({ phase: 'unpack', got: 1, total: 2 });
       const unpack = [document.getElementById('progleft').textContent, document.getElementById('barfill').style.width];
       progress({ phase: 'check', got: 0, total: 1 });
       return [first, later, unpack, document.getElementById('progleft').textContent];`
    );
    assert.deepEqual(texts[0], ['5 MB of 100 MB', '', 5]);
    assert.deepEqual(texts[1], ['20 MB of 100 MB', '10 MB/s · about 1 min left', 20]);
    assert.deepEqual(texts[2], ['Unpacking', '100%']);
    assert.equal(texts[3], 'Checking the files');
  });

  test('back-end text in the hero, cards and notices stays text', async () => {
    const hostile = '<b>x</b><img src="data:," onerror="window.__markup = 1">';
    const drawn = await page(
      launcher,
      `const t = arguments[0];
       busy = false;
       news = [1, 2, 3, 4].map((i) => ({ build: i, date: '2025-03-0' + i, title: t + i, summary: t,
                                          hero: null, heroUrl: '', id: 'n' + i, thumb: null, url: '' }));
       paintHome();
       const cards = [...document.querySelectorAll('#cards .news')];
       return {
         view: document.getElementById('home').classList.contains('hide') ? 'hidden' : 'home',
         cap: document.getElementById('herocap').textContent,
         title: document.getElementById('herotitle').textContent,
         text: document.getElementById('herotext').textContent,
         heroChildren: document.getElementById('herotitle').children.length + document.getElementById('herotext').children.length,
         cards: cards.map((c) => [c.querySelector('.cap').textContent, c.querySelector('b').textContent]),
         images: document.querySelectorAll('#home img').length,
       };`,
      hostile
    );
    assert.equal(drawn.view, 'home');
    assert.equal(drawn.cap, 'Build 1 · 1 Mar');
    assert.equal(drawn.title, hostile + '1');
    assert.equal(drawn.text, hostile);
    assert.equal(drawn.heroChildren, 0);
    assert.deepEqual(drawn.cards, [
      ['1 Mar', hostile + '1'],
      ['2 Mar', hostile + '2'],
      ['3 Mar', hostile + '3'],
    ]);
    assert.equal(drawn.images, 0);

    await page(
      launcher,
      `showFound({ path: '/home/rook/' + arguments[0], build: 3, place: arguments[0] });`,
      hostile
    );
    const found = await page(launcher, NOTICE);
    assert.equal(found.title, 'Found Corvantis build 3 in a folder.');
    assert.equal(found.text, `It is at ~/${hostile}. We can keep it up to date from here.`);
    assert.equal(found.tip, `/home/rook/${hostile}`);
    assert.equal(await page(launcher, 'return document.querySelectorAll("#notice img").length + (window.__markup || 0);'), 0);
  });

  test('article text is built from text nodes with bold and italic runs', async () => {
    const cases = [
      [
        'Fixed **three** crashes and *one* typo',
        [
          ['#text', 'Fixed '],
          ['B', 'three'],
          ['#text', ' crashes and '],
          ['I', 'one'],
          ['#text', ' typo'],
        ],
      ],
      ['a * b', [['#text', 'a * b']]],
      ['**bold** *', [['B', 'bold'], ['#text', ' *']]],
      ['***x***', [['#text', '*'], ['B', 'x'], ['#text', '*']]],
      ['** ** **', [['B', ' '], ['#text', ' **']]],
      ['<i>x</i> **<b>y</b>**', [['#text', '<i>x</i> '], ['B', '<b>y</b>']]],
      ['', []],
    ];
    for (const [text, want] of cases) {
      const got = await page(
        launcher,
        `const p = document.createElement('p');
         inline(p, arguments[0]);
         return [...p.childNodes].map((n) => [n.nodeName, n.textContent, n.children ? n.children.length : 0]);`,
        text
      );
      assert.deepEqual(
        got.map(([name, t]) => [name, t]),
        want,
        JSON.stringify(text)
      );
      assert.ok(got.every(([, , children]) => children === 0), JSON.stringify(text));
    }
  });

  test('found-copy notices name the place and the build', async () => {
    const cases = [
      [{ path: '/home/rook/Desktop/Corvantis', build: 0, place: 'desktop' }, 'Found a copy of Corvantis on the desktop.'],
      [{ path: '/home/rook/Downloads/Corvantis', build: 12, place: 'downloads' }, 'Found Corvantis build 12 in Downloads.'],
      [{ path: '/home/rook/Games/Corvantis', build: 4, place: 'games' }, 'Found Corvantis build 4 in Games.'],
      [{ path: '/srv/Corvantis', build: 0, place: 'previous' }, 'Found a copy of Corvantis in your install folder.'],
    ];
    for (const [found, title] of cases) {
      await page(launcher, 'latest = null; showFound(arguments[0]);', found);
      const n = await page(launcher, NOTICE);
      assert.equal(n.title, title);
      assert.equal(n.mark, 'mk');
      assert.deepEqual(
        n.buttons.map(([label]) => label),
        ['Update this copy', 'Choose a folder', 'Fresh install']
      );
    }
    // An older copy than the channel's build: the offer to update it.
    await page(
      launcher,
      `latest = { build: 20, size: 1250000000, switch: false, update: true, required: false };
       showFound({ path: '/home/rook/Downloads/Corvantis', build: 12, place: 'downloads' });`
    );
    const older = await page(launcher, NOTICE);
    assert.equal(
      older.text,
      'It is at ~/Downloads/Corvantis. We can update it to build 20 (1.3 GB) instead of downloading everything again.'
    );
    assert.equal(older.tip, '/home/rook/Downloads/Corvantis');
    assert.deepEqual(older.buttons[0], ['Update this copy', 'btn gold']);
    await page(launcher, 'latest = null;');
  });

  test('install errors, service errors and the refused account show their notices', async () => {
    const installCases = [
      ['unzip: bad data', 100, 'latest', "The download didn't check out.", /didn't match what we published/],
      ['http 503', 37, 'latest', 'The update stopped at 37%.', /couldn't reach the download server/],
      ['net: connection reset', 0, 'latest', "The download didn't finish.", /couldn't reach the download server/],
      ['folder not empty', 0, 'latest', 'That folder has other files in it.', /Pick an empty folder/],
      ['write: Permission denied', 12, 'latest', "We couldn't write to the install folder.", /Pick another folder/],
      ['something new', 50, 'latest', 'The update stopped at 50%.', /Something went wrong. Your files are fine./],
      ['manifest', 40, 'latest', "The download didn't check out.", /didn't match what we published/],
    ];
    for (const [word, pct, channel, title, text] of installCases) {
      await page(
        launcher,
        'pct = arguments[1]; boot.channel = arguments[2]; showInstallError(arguments[0]);',
        word,
        pct,
        channel
      );
      const n = await page(launcher, NOTICE);
      assert.equal(n.title, title, word);
      assert.match(n.text, text, word);
      assert.equal(n.mark, 'mk r', word);
      assert.deepEqual(
        n.buttons,
        [
          ['Try again', 'btn gold'],
          ['Copy the log', 'btn'],
          ['Settings', 'btn quiet'],
        ],
        word
      );
    }

    // A manifest that failed its check before any download, on each channel.
    for (const [channel, labels] of [
      ['latest', ['Try again', 'Copy the log', 'Settings']],
      ['experimental', ['Try again', 'Use Latest', 'Copy the log']],
    ]) {
      await page(launcher, 'pct = 0; boot.channel = arguments[0]; showInstallError("manifest");', channel);
      const n = await page(launcher, NOTICE);
      assert.equal(n.title, "We couldn't check for updates.");
      assert.deepEqual(
        n.buttons.map(([label]) => label),
        labels
      );
    }

    // nobuild is no notice: the panel says that no build is out.
    await page(
      launcher,
      `boot.channel = 'latest'; boot.install = { present: false, build: 0, dir: '/x', chosen: true, owned: false, size: 0 };
       show('notice'); showInstallError('nobuild');`
    );
    assert.equal(await page(launcher, VISIBLE_VIEW), 'home');
    assert.equal(
      await page(launcher, 'return document.getElementById("playnote").textContent;'),
      "No build available yet. We'll let you know when the next one is ready."
    );

    const apiCases = [
      [
        'unavailable',
        "The launcher service isn't available.",
        "The servers answered, but the launcher service isn't available right now. Try again in a bit.",
      ],
      ['offline', "We can't reach the Corvantis servers.", "We can't reach the Corvantis servers. Check your connection."],
      ['constructor', 'Something went wrong.', 'Something went wrong. Try again in a bit.'],
      ['rate', 'Something went wrong.', 'Too many tries. Wait a few minutes and try again.'],
    ];
    for (const [word, title, text] of apiCases) {
      await page(launcher, 'showApiError(arguments[0]);', word);
      const n = await page(launcher, NOTICE);
      assert.deepEqual(
        [n.title, n.text, n.buttons],
        [
          title,
          text,
          [
            ['Try again', 'btn gold'],
            ['Copy the log', 'btn'],
          ],
        ],
        word
      );
    }

    for (const [name, who] of [
      ['Rook#0042', "Rook isn't on the invite list."],
      ['', "This account isn't on the invite list."],
    ]) {
      await page(launcher, 'status = { state: "notallowed", name: arguments[0] }; showNotAllowed();', name);
      const n = await page(launcher, NOTICE);
      assert.equal(n.title, "This account isn't in this playtest.");
      assert.equal(n.text, who);
      assert.equal(n.mark, 'mk r');
      assert.deepEqual(n.buttons, [['Log out', 'btn quiet']]);
    }
    // The lock notice has its own background.
    assert.match(await page(launcher, 'return document.getElementById("bg").style.backgroundImage;'), /art\/v9\.webp/);
  });

  test('the play panel follows its table', async () => {
    const installed = { present: true, build: 7, dir: '/g', chosen: true, owned: true, size: 0 };
    const absent = { present: false, build: 0, dir: '/g', chosen: true, owned: false, size: 0 };
    const report = (more) => ({ build: 9, size: 2500000000, switch: false, update: false, required: false, ...more });
    const rows = [
      // [install, channel, checked, latest, latestErr] -> [line, button, enabled, hidden]
      [installed, 'latest', false, null, '', ['Build 7 · checking for updates', 'Play', true, false]],
      [absent, 'latest', false, null, '', ['Checking for updates', 'Install', false, false]],
      [
        absent,
        'latest',
        true,
        null,
        'nobuild',
        ["No build available yet. We'll let you know when the next one is ready.", 'Play', true, true],
      ],
      [installed, 'latest', true, null, 'nobuild', ['Build 7', 'Play', true, false]],
      [installed, 'experimental', true, null, 'nobuild', ['No Experimental build is out yet.', 'Play', true, false]],
      [installed, 'latest', true, null, 'offline', ['Build 7', 'Play', true, false]],
      [absent, 'latest', true, null, 'offline', ["Can't reach the download server.", 'Install', false, false]],
      [absent, 'latest', true, null, 'error', ['The game is not installed yet', 'Install', false, false]],
      [absent, 'latest', true, report(), '', ['Build 9 · 2.5 GB to download', 'Install', true, false]],
      [
        installed,
        'experimental',
        true,
        report({ switch: true, update: true }),
        '',
        ['Build 9 on Experimental · 2.5 GB', 'Switch to Experimental', true, false],
      ],
      [installed, 'latest', true, report({ update: true }), '', ['Build 9 available · 2.5 GB', 'Update', true, false]],
      [installed, 'latest', true, report({ build: 7 }), '', ['Build 7 · up to date', 'Play', true, false]],
    ];
    for (const [install, channel, checkedNow, report_, err, want] of rows) {
      const got = await page(
        launcher,
        `boot.install = arguments[0]; boot.channel = arguments[1]; boot.installedChannel = 'latest';
         checked = arguments[2]; latest = arguments[3]; latestErr = arguments[4]; busy = false;
         playBlock();
         const b = document.getElementById('play');
         return [document.getElementById('playnote').textContent, b.textContent, !b.disabled, b.classList.contains('hide'),
                 document.querySelectorAll('#playnote .dot').length, document.getElementById('chaninfo').textContent,
                 [...document.querySelectorAll('#chan button.on')].map((x) => x.dataset.c)];`,
        install,
        channel,
        checkedNow,
        report_,
        err
      );
      const label = JSON.stringify([install.present, channel, checkedNow, report_, err]);
      assert.deepEqual(got.slice(0, 4), want, label);
      assert.equal(got[4], want[0].endsWith('up to date') ? 1 : 0, label);
      assert.equal(got[5], install.present ? 'Installed: build 7 · Latest' : '', label);
      assert.deepEqual(got[6], [channel], label);
    }
  });
});

describe('first start in the window', () => {
  test('without a session: start-up calls, then the sign-in view', async (t) => {
    const launcher = await startLauncher();
    try {
      if (!(await serves(launcher, 'refresh')) || !(await serves(launcher, 'launcher_update_check'))) {
        t.skip('the launcher does not serve the account and update commands yet');
        return;
      }
      await until(launcher, `!document.getElementById('signin').classList.contains('hide')`, 'the sign-in view');
      assert.equal(await page(launcher, VISIBLE_VIEW), 'signin');
      const view = await page(
        launcher,
        `return {
           veil: !document.getElementById('dim').classList.contains('hide'),
           who: document.getElementById('who').classList.contains('hide'),
           gear: document.getElementById('gear').classList.contains('hide'),
           forgot: document.getElementById('forgotform').classList.contains('hide'),
           focus: document.activeElement && document.activeElement.id,
           bg: document.getElementById('bg').style.backgroundImage,
           chips: [...document.querySelectorAll('#links .link-chip')].map((c) => [c.textContent, c.title, c.querySelectorAll('svg.mark').length]),
         };`
      );
      assert.deepEqual(
        { ...view, bg: /art\/v0\.webp/.test(view.bg) },
        {
          veil: true,
          who: true,
          gear: true,
          forgot: true,
          focus: 'sname',
          bg: true,
          chips: [['Discord', 'Discord', 1]],
        }
      );
      // Offline here, so the update check failed (and said so in the log),
      // and no channel check ran before the routing.
      const logFile = path.join(launcher.home, 'launcher.log');
      const log = fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : '';
      assert.doesNotMatch(log, /latest\.json/);

      await launcher.screenshot('page-signin-1280x760.png');
      await launcher.driver.manage().window().setRect({ width: 1024, height: 640 });
      await until(launcher, 'innerWidth === 1024', 'the narrow window');
      await launcher.screenshot('page-signin-1024x640.png');
    } finally {
      await launcher.quit();
    }
  });

  test('a news title with markup from the news cache shows its brackets', async (t) => {
    const home = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'corvantis-page-'));
    fs.mkdirSync(path.join(home, 'news-cache'), { recursive: true });
    const title = '<b>x</b>';
    fs.writeFileSync(
      path.join(home, 'news-cache', 'index.json'),
      JSON.stringify([
        { build: 3, date: '2025-03-07', hero: null, heroUrl: '', id: 'a', summary: '<i>s</i>', thumb: null, title, url: '' },
      ])
    );
    fs.writeFileSync(
      path.join(home, 'launcher.json'),
      JSON.stringify({ session: 'test-session', name: 'Rook#0042', email: 'rook@example.com', email_known: true })
    );
    const launcher = await startLauncher({ home });
    try {
      for (const cmd of ['refresh', 'news_cached', 'found', 'latest']) {
        if (!(await serves(launcher, cmd))) {
          t.skip(`the launcher does not serve ${cmd} yet`);
          return;
        }
      }
      await until(launcher, `document.getElementById('herotitle').textContent !== ''`, 'the hero');
      const hero = await page(
        launcher,
        `return [document.getElementById('herotitle').textContent, document.getElementById('herotitle').children.length,
                 document.getElementById('herotext').textContent, document.getElementById('whoname').textContent];`
      );
      assert.deepEqual(hero, [title, 0, '<i>s</i>', 'Rook']);
      await launcher.screenshot('page-home-1280x760.png');
    } finally {
      await launcher.quit();
    }
  });
});
