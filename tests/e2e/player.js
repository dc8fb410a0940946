// Drives the launcher page as a player does, for the window tests: clicks and
// typing through WebDriver, texts read from the document, and the record of
// the page's calls that test builds keep (window.__corvantisTrace: entries
// {call: NAME, view} and {answer: NAME, ok, view}, view being the view shown
// at that moment).
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By, until } = require('selenium-webdriver');

const WAIT_MS = 30000;

// Runs a function body in the page.
function page(launcher, body, ...args) {
  return launcher.driver.executeScript(body, ...args);
}

// Waits until a function body in the page returns a true value; gives it.
async function waitFor(launcher, body, what, ms = WAIT_MS) {
  let value;
  await launcher.driver.wait(
    async () => {
      value = await page(launcher, body);
      return !!value;
    },
    ms,
    `waited for ${what}`
  );
  return value;
}

// The visible view, or null.
const VISIBLE_VIEW = `return ['home', 'signin', 'emailask', 'settings', 'notice', 'article']
  .find((id) => !document.getElementById(id).classList.contains('hide')) || null;`;

function view(launcher) {
  return page(launcher, VISIBLE_VIEW);
}

async function waitForView(launcher, id, ms = WAIT_MS) {
  await launcher.driver.wait(async () => (await view(launcher)) === id, ms, `waited for the view ${id}`);
}

// The notice's title, text, tooltip, mark classes, buttons and background.
async function notice(launcher) {
  return page(
    launcher,
    `return {
      title: document.getElementById('ntitle').textContent,
      text: document.getElementById('ntext').textContent,
      tip: document.getElementById('ntext').getAttribute('title'),
      mark: document.getElementById('nmark').className.baseVal ?? document.getElementById('nmark').className,
      buttons: [...document.querySelectorAll('#nbuttons button')].map((b) => [b.textContent, b.className]),
      bg: document.getElementById('bg').style.backgroundImage,
    };`
  );
}

// Waits for the notice with this title and gives it.
async function waitForNotice(launcher, title, ms = WAIT_MS) {
  await launcher.driver.wait(
    async () => (await view(launcher)) === 'notice' && (await notice(launcher)).title === title,
    ms,
    `waited for the notice "${title}"`
  );
  return notice(launcher);
}

// Clicks an element by id once it shows.
async function click(launcher, id) {
  const element = await launcher.driver.findElement(By.id(id));
  await launcher.driver.wait(until.elementIsVisible(element), WAIT_MS, `#${id} is not shown`);
  await element.click();
}

// Clicks a notice button by its label.
async function clickNoticeButton(launcher, label) {
  const buttons = await launcher.driver.findElements(By.css('#nbuttons button'));
  for (const b of buttons) {
    if ((await b.getText()) === label) return b.click();
  }
  throw new Error(`no notice button "${label}"`);
}

async function type(launcher, id, text) {
  const element = await launcher.driver.findElement(By.id(id));
  await launcher.driver.wait(until.elementIsVisible(element), WAIT_MS, `#${id} is not shown`);
  await element.clear();
  await element.sendKeys(text);
}

function text(launcher, id) {
  return page(launcher, 'return document.getElementById(arguments[0]).textContent;', id);
}

// The play panel: status line, big button, whether it is enabled and hidden,
// the line under it and the picked channel.
function panel(launcher) {
  return page(
    launcher,
    `const b = document.getElementById('play');
     return {
       line: document.getElementById('playnote').textContent,
       dot: document.querySelectorAll('#playnote .dot').length === 1,
       button: b.textContent,
       enabled: !b.disabled,
       hidden: b.classList.contains('hide'),
       info: document.getElementById('chaninfo').textContent,
       channel: [...document.querySelectorAll('#chan button.on')].map((x) => x.dataset.c).join(),
       locked: document.getElementById('chan').classList.contains('lock'),
       progress: !document.getElementById('progress').classList.contains('hide'),
     };`
  );
}

// Waits for the home view with this status line (a text or a pattern).
async function waitForPanel(launcher, line, ms = WAIT_MS) {
  let last;
  const matches = (l) => (line instanceof RegExp ? line.test(l) : l === line);
  try {
    await launcher.driver.wait(
      async () => {
        last = await panel(launcher);
        return (await view(launcher)) === 'home' && matches(last.line);
      },
      ms
    );
  } catch (error) {
    error.message = `waited for the status line ${line}; the panel was ${JSON.stringify(last)}`;
    throw error;
  }
  return last;
}

// The page's calls so far.
function trace(launcher) {
  return page(launcher, 'return window.__corvantisTrace.slice();');
}

// Waits until every call the page has made has its answer, so that no
// answer still to come repaints what a test looks at next.
async function idle(launcher) {
  await launcher.driver.wait(
    async () => {
      const open = new Map();
      for (const e of await trace(launcher)) {
        const name = e.call || e.answer;
        open.set(name, (open.get(name) || 0) + (e.call ? 1 : -1));
      }
      return [...open.values()].every((n) => n === 0);
    },
    WAIT_MS,
    'the page to have all its answers'
  );
}

// The names of the calls in a trace.
function calls(entries) {
  return entries.filter((e) => e.call).map((e) => e.call);
}

// Signs in through the sign-in form.
async function signIn(launcher, name, password) {
  await waitForView(launcher, 'signin');
  await type(launcher, 'sname', name);
  await type(launcher, 'spass', password);
  await launcher.driver.findElement(By.css('#signform button[type="submit"]')).click();
}

// User home folders are removed when the test file ends, not before: the
// desktop services that the first window of an Xvfb display starts keep
// their sockets in that window's home folder, and later windows on the same
// display look for them there.
const userHomes = [];
process.on('exit', () => {
  for (const home of userHomes) fs.rmSync(home, { recursive: true, force: true });
});

// A user's home folder with the XDG user folders Desktop and Downloads (the
// environment to give the launcher is `env`).
function makeUserHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'corvantis-user-'));
  const config = path.join(home, '.config');
  fs.mkdirSync(config);
  fs.writeFileSync(
    path.join(config, 'user-dirs.dirs'),
    '# written by the window tests\nXDG_DESKTOP_DIR="$HOME/Desktop"\nXDG_DOWNLOAD_DIR="$HOME/Downloads"\n'
  );
  for (const dir of ['Desktop', 'Downloads']) fs.mkdirSync(path.join(home, dir));
  return {
    home,
    env: { HOME: home, XDG_CONFIG_HOME: config, XDG_DATA_HOME: path.join(home, '.local', 'share') },
    remove: () => userHomes.push(home),
  };
}

// A folder that looks like the game (with build.txt when build is above 0).
function makeGameCopy(folder, build) {
  fs.mkdirSync(path.join(folder, 'Corvantis_Data'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'Corvantis.x86_64'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  fs.writeFileSync(path.join(folder, 'Corvantis_Data', 'globalgamemanagers'), 'data');
  if (build > 0) fs.writeFileSync(path.join(folder, 'build.txt'), `${build}\n`);
}

module.exports = {
  page,
  waitFor,
  view,
  waitForView,
  notice,
  waitForNotice,
  click,
  clickNoticeButton,
  type,
  text,
  panel,
  waitForPanel,
  trace,
  idle,
  calls,
  signIn,
  makeUserHome,
  makeGameCopy,
};

// Waits until what the page has drawn is on the screen: all pictures of the
// document decoded, then two frames.
async function painted(launcher) {
  await launcher.driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     Promise.all([...document.images].map((i) => i.decode().catch(() => {})))
       .then(() => requestAnimationFrame(() => requestAnimationFrame(done)));`
  );
}

// Saves screenshots of the window at 1280 x 760 and 1024 x 640 into the
// test-output folder as NAME-1280x760.png and NAME-1024x640.png, then puts
// the window back at its first size.
async function screenshots(launcher, name) {
  const files = [];
  const window = launcher.driver.manage().window();
  for (const [width, height] of [
    [1280, 760],
    [1024, 640],
  ]) {
    await window.setRect({ width, height });
    await launcher.driver.wait(
      () => page(launcher, 'return innerWidth === arguments[0] && innerHeight === arguments[1];', width, height),
      10000,
      `the window at ${width} x ${height}`
    );
    await painted(launcher);
    files.push(await launcher.screenshot(`${name}-${width}x${height}.png`));
  }
  await window.setRect({ width: 1280, height: 760 });
  return files;
}

module.exports.screenshots = screenshots;
module.exports.painted = painted;
