// qdstudio in a real browser (the system's Chromium, driven by
// puppeteer-core): build a network on the page, edit it through a widget,
// and check that the refined preview is pixel for pixel qdrender's image of
// the saved network on the swatch scene; save as MaterialX and reopen.
//
//   node browser.test.mjs --bin BUILD/bin --gallery GALLERY.json [--screenshot FILE.png]
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { PNG } from 'pngjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
for (const key of ['bin', 'gallery'])
  if (!args[key]) throw new Error(`missing --${key}`);

const folder = mkdtempSync(path.join(os.tmpdir(), 'qdstudio-browser-'));
let server, url, browser, page, profile;

// Starts qdstudio on a free port and resolves with the address it prints.
function startServer() {
  return new Promise((resolve, reject) => {
    server = spawn(path.join(args.bin, 'qdstudio'), ['--port', '0', folder], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '', err = '';
    const timer = setTimeout(() => reject(new Error(`qdstudio printed no address: ${out} ${err}`)), 30000);
    server.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/\S+\//);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    server.stderr.on('data', (d) => { err += d; });
    server.on('exit', (code) => reject(new Error(`qdstudio exited with ${code}: ${err}`)));
  });
}

function chromium() {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { execFileSync('test', ['-x', p]); return p; } catch { /* next */ }
    }
  }
  throw new Error('chromium is not on PATH (scripts/install-deps.sh installs it)');
}

async function fetchBytes(relative) {
  const res = await fetch(new URL(relative, url));
  assert.equal(res.status, 200, `GET ${relative}`);
  return Buffer.from(await res.arrayBuffer());
}

// Waits until the page has the final frame of the last network it sent.
async function settled() {
  await page.waitForFunction(() => window.studio.settled(), { timeout: 60000 });
}

async function previewPixels() {
  const src = await page.$eval('#preview', (img) => img.getAttribute('src'));
  return PNG.sync.read(await fetchBytes(src));
}

// Drags from one slot to another with the mouse, as a person links nodes.
async function drag(fromNode, fromSlot, toNode, toSlot) {
  const [a, b] = await page.evaluate((f, fs, t, ts) => {
    const s = window.studio;
    const from = f === 'preview' ? s.previewNode : s.findNode(f);
    const to = t === 'preview' ? s.previewNode : s.findNode(t);
    return [s.slotPosition(from, false, fs), s.slotPosition(to, true, ts)];
  }, fromNode, fromSlot, toNode, toSlot);
  await page.mouse.move(a[0], a[1]);
  await page.mouse.down();
  await page.mouse.move((a[0] + b[0]) / 2, (a[1] + b[1]) / 2, { steps: 5 });
  await page.mouse.move(b[0], b[1], { steps: 5 });
  await page.mouse.up();
}

async function setPath(p) {
  await page.$eval('#path', (el, v) => { el.value = v; }, p);
}

async function waitMessage(re) {
  await page.waitForFunction((src) => new RegExp(src).test(document.getElementById('message').textContent),
    { timeout: 30000 }, re.source);
}

before(async () => {
  url = await startServer();
  profile = mkdtempSync(path.join(os.tmpdir(), 'qdstudio-profile-'));
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  // The flags carry --headless and the profile; puppeteer adds none of its own.
  browser = await puppeteer.launch({ executablePath: chromium(), headless: false, args: flags });
  page = await browser.newPage();
  await page.setViewport({ width: 1500, height: 860 });
  page.on('pageerror', (e) => { throw e; });
  await page.goto(url);
  await page.waitForFunction(() => window.studio && window.studio.ready);
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
  rmSync(folder, { recursive: true, force: true });
  if (profile) rmSync(profile, { recursive: true, force: true });
});

test('the palette lists every node type the server loads, grouped and searchable', async () => {
  const nodes = JSON.parse((await fetchBytes('/api/nodes')).toString()).nodes;
  const listed = await page.$$eval('#types button', (bs) => bs.map((b) => b.dataset.type));
  assert.deepEqual([...listed].sort(), nodes.map((n) => n.name).sort());
  const fractal = nodes.find((n) => n.name === 'qdFractal');
  assert.equal(await page.$eval('#types button[data-type=qdFractal]', (b) => b.closest('details').dataset.group), fractal.group);
  assert.equal(await page.$eval('#types button[data-type=qdFractal]', (b) => b.title), fractal.description);
  await page.type('#search', 'qdfractal');  // the standard library's fractal2d/3d match 'fractal' too
  const visible = await page.$$eval('#types button', (bs) => bs.filter((b) => !b.hidden).map((b) => b.dataset.type));
  assert.deepEqual(visible, ['qdFractal']);
  await page.$eval('#search', (el) => { el.value = ''; el.dispatchEvent(new Event('input')); });
});

test('an edited network previews exactly as qdrender renders the saved network', async () => {
  await page.click('#types button[data-type=qdFractal]');
  await page.waitForFunction(() => window.studio.findNode('fractal1'));
  await drag('fractal1', 0, 'preview', 0);
  const root = await page.evaluate(() => window.studio.networkDocument().network.root);
  assert.equal(root, 'fractal1', 'the drag links the fractal into the surface colour');

  // The octaves widget, typed into as a person would.
  await page.click('#inspector input[type=number][name=octaves]', { clickCount: 3 });
  await page.keyboard.type('3');
  await page.waitForFunction(() => window.studio.findNode('fractal1').properties.params.octaves === 3);
  const slider = await page.$eval('#inspector input[type=range][name=octaves]', (el) => +el.value);
  assert.equal(slider, 3, 'the slider follows the number field');
  await settled();
  const shown = await previewPixels();
  // The thumbnail of the node arrived too.
  await page.waitForFunction(() => window.studio.thumbs.fractal1 && window.studio.thumbs.fractal1.image.complete);

  await setPath('look.json');
  await page.click('#save');
  await waitMessage(/^saved look\.json/);
  const saved = JSON.parse(readFileSync(path.join(folder, 'look.json'), 'utf8'));
  assert.deepEqual(saved, { nodes: [{ name: 'fractal1', type: 'qdFractal', params: { octaves: 3 } }], root: 'fractal1' });

  // The swatch scene with the network's root in the surface colour, as the
  // gallery wires a swatch, at the preview's size.
  const info = JSON.parse((await fetchBytes('/api/info')).toString());
  const scene = JSON.parse(readFileSync(args.gallery, 'utf8')).scene;
  for (const n of scene.nodes)
    for (const [k, v] of Object.entries(n.params || {}))
      if (v && v.link === 'swatch') n.params[k] = { link: saved.root };
  scene.nodes = [...saved.nodes, ...scene.nodes];
  scene.options = { ...scene.options, resolution: [info.width, info.height], output: 'qdrender.png' };
  writeFileSync(path.join(folder, 'scene.json'), JSON.stringify(scene));
  execFileSync(path.join(args.bin, 'qdrender'), ['--quiet', path.join(folder, 'scene.json')]);
  const reference = PNG.sync.read(readFileSync(path.join(folder, 'qdrender.png')));

  assert.equal(shown.width, reference.width);
  assert.equal(shown.height, reference.height);
  assert.ok(shown.data.equals(reference.data), 'the final preview differs from qdrender');

  // The edit reached the render: the default octaves give another image.
  scene.nodes[0].params = {};
  scene.options.output = 'default.png';
  writeFileSync(path.join(folder, 'scene.json'), JSON.stringify(scene));
  execFileSync(path.join(args.bin, 'qdrender'), ['--quiet', path.join(folder, 'scene.json')]);
  assert.ok(!PNG.sync.read(readFileSync(path.join(folder, 'default.png'))).data.equals(shown.data));

  // A component link: the pattern's green channel into the fractal's distortion.
  await page.click('#types button[data-type=qdPattern]');
  await page.waitForFunction(() => window.studio.findNode('pattern1'));
  await page.evaluate(() => {
    const s = window.studio, f = s.findNode('fractal1'), p = s.findNode('pattern1');
    f.pos = [330, 30];
    p.pos = [40, 160];
    s.previewNode.pos = [620, 60];
    // Colours for the picture.
    f.properties.params.color1 = [0.05, 0.12, 0.35];
    f.properties.params.color2 = [0.95, 0.75, 0.4];
    s.canvas.setDirty(true, true);
  });
  const green = await page.evaluate(() => window.studio.findNode('pattern1').findOutputSlot('g'));
  const distortion = await page.evaluate(() => window.studio.findNode('fractal1').findInputSlot('distortion'));
  await drag('pattern1', green, 'fractal1', distortion);
  const linked = await page.evaluate(() => window.studio.networkDocument().network.nodes[0].params.distortion);
  assert.deepEqual(linked, { link: 'pattern1.g' });
  await page.evaluate(() => window.studio.canvas.selectNode(window.studio.findNode('fractal1')));
  await settled();
  // The inspector is redrawn for the selection on the page's next frame.
  await page.waitForSelector('#inspector .row[data-param=distortion]', { timeout: 30000 });
  assert.match(await page.$eval('#inspector .row[data-param=distortion]', (e) => e.textContent), /linked from pattern1\.g/);
  if (args.screenshot) {
    await page.waitForFunction(() => window.studio.thumbs.pattern1 && window.studio.thumbs.pattern1.image.complete);
    await new Promise((r) => setTimeout(r, 300));
    await page.screenshot({ path: args.screenshot });
  }
  // Back to the saved network: back to the same final frame.
  await page.evaluate(() => {
    const s = window.studio, f = s.findNode('fractal1');
    s.graph.remove(s.findNode('pattern1'));
    delete f.properties.params.color1;
    delete f.properties.params.color2;
    f.onConnectionsChange();
  });
  await settled();
  assert.ok((await previewPixels()).data.equals(shown.data));
});

test('a network saved as MaterialX reopens as the same network and preview', async () => {
  const before = await previewPixels();
  await setPath('look.mtlx');
  await page.click('#save');
  await waitMessage(/^saved look\.mtlx/);
  assert.match(readFileSync(path.join(folder, 'look.mtlx'), 'utf8'), /<qdFractal name="fractal1"/);

  // Something else first, so that reopening has to bring the network back.
  await page.evaluate(() => window.studio.graph.remove(window.studio.findNode('fractal1')));
  await settled();
  assert.ok(!(await previewPixels()).data.equals(before.data));

  await page.click('#open');
  await waitMessage(/^opened look\.mtlx/);
  const doc = await page.evaluate(() => window.studio.networkDocument());
  assert.deepEqual(doc, { network: { nodes: [{ name: 'fractal1', type: 'qdFractal', params: { octaves: 3 } }], root: 'fractal1' },
    wiring: 'diffuse' });
  await settled();
  assert.ok((await previewPixels()).data.equals(before.data));
});

test('errors are shown beside the node and parameter they name', async () => {
  // A fraction where the table wants an integer: the server refuses the
  // network with the tools' message, which the page places.
  await page.click('#types button[data-type=qdFractal]');
  await page.waitForFunction(() => window.studio.findNode('fractal2'));
  await page.evaluate(() => {
    const n = window.studio.findNode('fractal2');
    n.properties.params.octaves = 2.5;  // not an integer
    window.studio.canvas.selectNode(n);
    n.onConnectionsChange();
  });
  await page.waitForFunction(() => window.studio.error && window.studio.error.node === 'fractal2');
  const err = await page.evaluate(() => window.studio.error);
  assert.equal(err.param, 'octaves');
  assert.match(err.error, /^network: node 'fractal2', parameter 'octaves': expects an integer/);
  await page.waitForSelector('#inspector .row[data-param=octaves] .error');
  assert.equal(await page.$eval('#inspector .row[data-param=octaves] .error', (e) => e.textContent), err.error);
  // The server goes on serving.
  assert.equal((await fetch(new URL('/api/info', url))).status, 200);
});
