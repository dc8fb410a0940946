// The launcher window against the demo service, as the README's run command
// shows it: a player signs in through the page, postpones the e-mail prompt,
// sees the news on the home view, installs the playtest build and plays.
'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { By, until } = require('selenium-webdriver');
const { startLauncher } = require('./harness');
const { startDemoService } = require('./demo_service');

let service;
let launcher;
let user;

before(async () => {
  service = await startDemoService();
  // The default install folder lies in the home folder.
  user = fs.mkdtempSync(path.join(os.tmpdir(), 'corvantis-user-'));
  launcher = await startLauncher({ env: { ...service.env, HOME: user } });
});

after(async () => {
  if (launcher) await launcher.quit();
  if (service) await service.stop();
  if (user) fs.rmSync(user, { recursive: true, force: true });
});

async function shown(id) {
  const element = await launcher.driver.findElement(By.id(id));
  await launcher.driver.wait(until.elementIsVisible(element), 30000, `#${id} is not shown`);
  return element;
}

test('a player signs in through the page and reaches the home view with the news', async () => {
  const { driver } = launcher;
  await (await shown('sname')).sendKeys('Rook#0042');
  await (await shown('spass')).sendKeys('corvantis');
  await driver.findElement(By.css('#signform button[type="submit"]')).click();

  // Rook's e-mail is unknown to the service, so the page asks for one.
  await (await shown('emailskip')).click();
  await shown('home');
  // The page redraws the cards as the news arrives: read it by script.
  const news = () => driver.executeScript(
    `return [document.querySelectorAll('#cards > *').length,
             document.getElementById('herotitle').textContent]`);
  await driver.wait(async () => (await news())[0] > 0, 30000, 'no news cards');
  assert.equal((await news())[1], 'The Hollow Reach opens');
  const shot = await launcher.screenshot('demo-home.png');
  assert.ok(fs.statSync(shot).size > 1000);
});

test('the playtest build installs from the demo service and plays', async () => {
  const installed = await launcher.invoke('install_game');
  assert.ok(installed.ok, JSON.stringify(installed));
  assert.equal(installed.ok.build, 1042);
  assert.equal(installed.ok.present, true);
  assert.deepEqual(await launcher.invoke('check_files'), { ok: { bad: 0, known: true } });
  assert.deepEqual(await launcher.invoke('play'), { ok: { state: 'started' } });
});
