// A player's way through the launcher window against the demo service, as
// one session: sign in, postpone the e-mail prompt, install the Latest build
// with live progress, play, switch channels, check and repair the files in
// Settings, read an article, start again with the game installed and sign
// out.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startLauncher, makeHome } = require('./harness');
const { startDemoService } = require('./demo_service');
const p = require('./player');

let service;
let user;
let home;
let env;
let launcher;

before(async () => {
  // A download spread over seconds, so that its progress shows.
  service = await startDemoService({ switches: ['--slow-download=6'] });
  user = p.makeUserHome();
  home = makeHome();
  // The launcher offers its own update only when it runs as an AppImage.
  const appimage = path.join(user.home, 'Corvantis_Launcher.AppImage');
  fs.writeFileSync(appimage, '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  env = { ...service.env, ...user.env, APPIMAGE: appimage };
  launcher = await startLauncher({ home, env });
});

after(async () => {
  if (launcher) await launcher.quit();
  if (service) await service.stop();
  if (user) user.remove();
});

const gameDir = () => path.join(user.home, 'Games', 'Corvantis');

// The page's calls after the first `skip` entries of the trace.
async function callsSince(skip) {
  return p.calls((await p.trace(launcher)).slice(skip));
}

test('sign in, postpone the e-mail prompt, and the home view offers the install', async () => {
  await p.signIn(launcher, 'Rook#0042', 'corvantis');
  await p.waitForView(launcher, 'emailask');
  assert.deepEqual(
    [await p.text(launcher, 'emailtitle'), await p.text(launcher, 'emailgo'), await p.text(launcher, 'emailskip')],
    ['Add your email to sign in with it', 'Add email', 'Later']
  );
  assert.deepEqual(
    await p.page(launcher, `return [document.getElementById('sname').value, document.getElementById('spass').value];`),
    ['Rook#0042', '']
  );
  await p.click(launcher, 'emailskip');
  const panel = await p.waitForPanel(launcher, /^Build 1042 · \d+ MB to download$/);
  assert.deepEqual([panel.button, panel.enabled, panel.info, panel.channel], ['Install', true, '', 'latest']);
  assert.ok(p.calls(await p.trace(launcher)).includes('email_later'));
  assert.equal(await p.text(launcher, 'whoname'), 'Rook');
  await p.waitFor(launcher, `return document.querySelectorAll('#cards .news').length === 3;`, 'the news cards');
  assert.equal(await p.text(launcher, 'herotitle'), 'The Hollow Reach opens');
});

test('the Latest build installs with live progress; Restart to update waits for the install', async () => {
  // The silent update check at start-up found the launcher's new version.
  await p.waitFor(launcher, `return !document.getElementById('lupd').classList.contains('hide');`, 'the update chip');
  assert.equal(await p.text(launcher, 'lupdtext'), 'Launcher update ready');

  await p.click(launcher, 'play');
  const running = await p.panel(launcher);
  assert.deepEqual(
    [running.button, running.enabled, running.line, running.locked, running.progress],
    ['Installing', false, 'Installing build 1042', true, true]
  );
  assert.match(await p.page(launcher, `return document.getElementById('bg').style.backgroundImage;`), /art\/v7\.webp/);

  // The download's progress: the bar, the sizes, then the rate and time left.
  const shown = await p.waitFor(
    launcher,
    `const right = document.getElementById('progright').textContent;
     return right ? [document.getElementById('barfill').style.width, document.getElementById('progleft').textContent, right] : null;`,
    'the download rate'
  );
  const width = parseInt(shown[0], 10);
  assert.ok(width > 0 && width < 100, shown[0]);
  assert.match(shown[1], /^\d+ MB of \d+ MB$/);
  assert.match(shown[2], /^\d+ MB\/s · about \d+ min left$/);

  // While it runs: the channel switch does nothing and the update waits.
  const skip = (await p.trace(launcher)).length;
  await launcher.driver.findElement({ css: '#chan button[data-c="experimental"]' }).click();
  await p.click(launcher, 'lupdgo');
  assert.equal(await p.text(launcher, 'lupdtext'), 'Update after the install finishes');
  const during = await callsSince(skip);
  assert.ok(!during.includes('set_channel') && !during.includes('launcher_update_install'), during.join());

  const done = await p.waitForPanel(launcher, 'Build 1042 · up to date');
  assert.deepEqual(
    [done.dot, done.button, done.enabled, done.info, done.channel, done.locked, done.progress],
    [true, 'Play', true, 'Installed: build 1042 · Latest', 'latest', false, false]
  );
  assert.equal(fs.readFileSync(path.join(gameDir(), 'build.txt'), 'utf8').trim(), '1042');
});

// Whether the window is shown, as the page sees it.
const pageVisible = () => p.page(launcher, `return document.visibilityState === 'visible';`);

test('play: Playing, the window hides while the game runs and comes back when it exits', async () => {
  // A channel check still to answer would repaint the panel over "Playing".
  await p.idle(launcher);
  const skip = (await p.trace(launcher)).length;
  await p.click(launcher, 'play');
  const playing = await p.waitFor(
    launcher,
    `const b = document.getElementById('play'); return b.textContent === 'Playing' ? [b.textContent, b.disabled] : null;`,
    'Playing'
  );
  assert.deepEqual(playing, ['Playing', true]);
  await launcher.driver.wait(async () => !(await pageVisible()), 10000, 'the window hides');
  // The game plays for a few seconds; its exit runs the start sequence.
  await launcher.driver.wait(pageVisible, 30000, 'the window comes back');
  await launcher.driver.wait(
    async () => (await p.trace(launcher)).slice(skip).some((e) => e.answer === 'refresh'),
    30000,
    'the start sequence after the game'
  );
  const names = await callsSince(skip);
  const afterPlay = names.slice(names.indexOf('play') + 1);
  assert.deepEqual(afterPlay.slice(0, 2), ['boot', 'refresh'], names.join());
  await p.waitForPanel(launcher, 'Build 1042 · up to date');
});

test('with hiding off, the game exiting while Settings is open leaves Settings for home', async () => {
  await p.click(launcher, 'gear');
  await p.waitForView(launcher, 'settings');
  assert.equal(await p.page(launcher, `return document.getElementById('settoggle').classList.contains('on');`), true);
  await p.click(launcher, 'settoggle');
  assert.equal(await p.page(launcher, `return document.getElementById('settoggle').classList.contains('on');`), false);
  await p.click(launcher, 'setclose');
  await p.waitForPanel(launcher, 'Build 1042 · up to date');
  assert.equal(JSON.parse(fs.readFileSync(path.join(home, 'launcher.json'), 'utf8')).close_on_launch, false);

  await p.idle(launcher);
  await p.click(launcher, 'play');
  await p.waitFor(launcher, `return document.getElementById('play').textContent === 'Playing';`, 'Playing');
  await p.click(launcher, 'gear');
  await p.waitForView(launcher, 'settings');
  assert.equal(await pageVisible(), true);
  await p.waitForView(launcher, 'home');
  assert.equal(await p.page(launcher, `return document.getElementById('gear').classList.contains('on');`), false);
  assert.equal(await pageVisible(), true);
});

test('switching to Experimental and back', async () => {
  await p.waitForPanel(launcher, 'Build 1042 · up to date');
  await launcher.driver.findElement({ css: '#chan button[data-c="experimental"]' }).click();
  const experimental = await p.waitForPanel(launcher, /^Build 1107 on Experimental · \d+ MB$/);
  assert.deepEqual(
    [experimental.button, experimental.enabled, experimental.channel, experimental.info],
    ['Switch to Experimental', true, 'experimental', 'Installed: build 1042 · Latest']
  );
  await launcher.driver.findElement({ css: '#chan button[data-c="latest"]' }).click();
  const back = await p.waitForPanel(launcher, 'Build 1042 · up to date');
  assert.equal(back.channel, 'latest');
});

test('Settings: its rows, a file check, a changed file and Repair', async () => {
  await p.click(launcher, 'gear');
  await p.waitForView(launcher, 'settings');
  const rows = await p.page(
    launcher,
    `return ['setdir', 'setfiles', 'setcheck', 'setacct', 'setemail', 'setemailbtn', 'setlver']
       .map((id) => document.getElementById(id).textContent);`
  );
  assert.equal(rows[0], gameDir());
  assert.match(rows[1], /^Build 1042 · \d+ MB$/);
  assert.deepEqual(rows.slice(2), ['Check files', 'Signed in as Rook#0042', 'Not added yet', 'Add', 'Corvantis Launcher 0.2.1']);

  const checkLine = async (line, button) => {
    await p.click(launcher, 'setcheck');
    const got = await p.waitFor(
      launcher,
      `const b = document.getElementById('setcheck');
       return b.textContent !== 'Checking' && !b.disabled ? [document.getElementById('setfiles').textContent, b.textContent] : null;`,
      'the file check'
    );
    assert.deepEqual(got, [line, button]);
  };
  await checkLine('All files are fine.', 'Check files');
  fs.appendFileSync(path.join(gameDir(), 'Corvantis_Data', 'globalgamemanagers'), 'changed');
  await checkLine('1 file is changed or missing.', 'Repair');

  // Repair installs the build again, on the home view.
  await p.click(launcher, 'setcheck');
  await p.waitFor(launcher, `return document.getElementById('play').textContent === 'Updating';`, 'the repair');
  assert.equal(await p.view(launcher), 'home');
  await p.waitForPanel(launcher, 'Build 1042 · up to date');
  await p.click(launcher, 'gear');
  await p.waitForView(launcher, 'settings');
  await checkLine('All files are fine.', 'Check files');

  await p.click(launcher, 'setlcheck');
  await p.waitFor(
    launcher,
    `return document.getElementById('setlver').textContent === 'Corvantis Launcher 0.2.1 · version 0.3.0 is ready';`,
    'the update check from Settings'
  );
  await launcher.driver.actions().sendKeys('\uE00C').perform(); // Escape
  await p.waitForPanel(launcher, 'Build 1042 · up to date');
});

test('an article with bold and italic text and a picture', async () => {
  await p.click(launcher, 'heroread');
  await p.waitForView(launcher, 'article');
  assert.equal(await p.text(launcher, 'atitle'), 'The Hollow Reach opens');
  const body = await p.waitFor(
    launcher,
    `const body = document.getElementById('abody');
     if (!body.querySelector('h4, h3')) return null;
     return {
       hero: body.firstElementChild.matches('img.hero'),
       bold: [...body.querySelectorAll('p b, li b')].map((e) => e.textContent),
       italic: [...body.querySelectorAll('p i, li i')].map((e) => e.textContent),
       pictures: [...body.querySelectorAll('img:not(.hero)')].map((i) => [i.alt, i.src.slice(0, 11), i.complete && i.naturalWidth > 0]),
       items: [...body.querySelectorAll('li')].map((e) => e.textContent),
     };`,
    'the article body'
  );
  assert.deepEqual(body, {
    hero: true,
    bold: ['Lantern Gate', 'twice as fast'],
    italic: ['remembers', 'desync'],
    pictures: [['The Hollow Reach opens', 'data:image/', true]],
    items: [
      'A new region with three strongholds',
      'Loading is about twice as fast on most machines',
      'Co-op revives no longer desync on slow links',
    ],
  });
  await p.painted(launcher);
  await launcher.screenshot('journey-article.png');
  await p.click(launcher, 'aclose');
  await p.waitForPanel(launcher, 'Build 1042 · up to date');
});

test('a new start with a session and the game paints home before the status answers', async () => {
  await launcher.quit();
  launcher = null;
  launcher = await startLauncher({ home, env });
  await p.waitForPanel(launcher, 'Build 1042 · up to date');
  const entries = await p.trace(launcher);
  const refreshed = entries.find((e) => e.answer === 'refresh');
  assert.equal(refreshed && refreshed.view, 'home', JSON.stringify(entries));
  // The routing to home reuses the channel check started before it.
  assert.equal(p.calls(entries).filter((n) => n === 'latest').length, 1, p.calls(entries).join());
  await p.waitFor(launcher, `return document.querySelectorAll('#cards .news').length === 3;`, 'the news cards');
  for (const file of await p.screenshots(launcher, 'journey-home')) assert.ok(fs.statSync(file).size > 10000, file);
});

test('sign out from Settings', async () => {
  await p.click(launcher, 'gear');
  await p.waitForView(launcher, 'settings');
  await p.click(launcher, 'setlogout');
  await p.waitForView(launcher, 'signin');
  assert.equal(await p.page(launcher, `return document.getElementById('who').classList.contains('hide');`), true);
  assert.ok(p.calls(await p.trace(launcher)).includes('logout'));
  assert.equal(JSON.parse(fs.readFileSync(path.join(home, 'launcher.json'), 'utf8')).session ?? '', '');
});
