// qdstudio in a real browser (the system's Chromium, driven by
// puppeteer-core), one scenario per feature: the palette; an edited network
// previewed pixel for pixel as qdrender renders the saved network; MaterialX
// both ways; errors in place; undo and redo; copy, paste and duplicate;
// shortcuts and box selection; the automatic layout; positions in files;
// scenes; the preview's stage; two pages on one folder. Any console error
// the page did not cause on purpose fails the run.
//
//   node browser.test.mjs --bin BUILD/bin --gallery GALLERY.json --examples EXAMPLES [--screenshot FILE.png]
import { test, after, afterEach, before } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { PNG } from 'pngjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
for (const key of ['bin', 'gallery', 'examples'])
  if (!args[key]) throw new Error(`missing --${key}`);

const folder = mkdtempSync(path.join(os.tmpdir(), 'qdstudio-browser-'));
// Conditions are polled on a timer, not on animation frames, which a page
// in the background does not get.
const LONG = { timeout: 60000, polling: 50 };
let server, url, browser, page, profile;
const consoleErrors = [];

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

// A page of the studio, its console errors collected. The API's refusals
// that a scenario provokes (409, 422) show in the console as failed loads
// of /api/ requests; those alone are allowed.
async function openPage() {
  const p = await browser.newPage();
  await p.setViewport({ width: 1500, height: 860 });
  p.on('pageerror', (e) => consoleErrors.push(`page error: ${e.message}`));
  p.on('console', (m) => {
    if (m.type() !== 'error') return;
    const where = m.location().url || '';
    if (/status of (409|422)/.test(m.text()) && where.includes('/api/')) return;
    consoleErrors.push(`${m.text()} (${where})`);
  });
  await p.goto(url);
  await p.waitForFunction(() => window.studio && window.studio.ready, LONG);
  return p;
}

async function fetchBytes(relative) {
  const res = await fetch(new URL(relative, url));
  assert.equal(res.status, 200, `GET ${relative}`);
  return Buffer.from(await res.arrayBuffer());
}

// Waits until the page has the final frame of the last network it sent.
async function settled(p = page) {
  await p.waitForFunction(() => window.studio.settled(), LONG);
}

async function previewPixels(p = page) {
  const src = await p.$eval('#preview', (img) => img.getAttribute('src'));
  return PNG.sync.read(await fetchBytes(src));
}

const node = (p, name) => p.evaluateHandle((n) => (n === 'preview' ? window.studio.previewNode : window.studio.findNode(n)), name);

// Links an output to a parameter with the mouse, as a person does: press
// on the output, move over the node (which shows the sockets the link
// fits), then onto the parameter's socket.
async function link(fromNode, fromSlot, toNode, input, p = page) {
  await p.bringToFront();
  const a = await p.evaluate((f, s) => window.studio.slotPosition(f, false, s), await node(p, fromNode), fromSlot);
  await p.mouse.move(a[0], a[1]);
  await p.mouse.down();
  const c = await p.evaluate((t) => window.studio.nodeCentre(t), await node(p, toNode));
  await p.mouse.move((a[0] + c[0]) / 2, (a[1] + c[1]) / 2, { steps: 4 });
  await p.mouse.move(c[0], c[1], { steps: 4 });
  try {
    await p.waitForFunction((t, i) => t.findInputSlot(i) >= 0, LONG, await node(p, toNode), input);
  } catch (e) {
    await p.mouse.up();  // so that the scenarios after this one start with the button up
    throw e;
  }
  const b = await p.evaluate((t, i) => window.studio.slotPosition(t, true, i), await node(p, toNode), input);
  await p.mouse.move(b[0], b[1], { steps: 4 });
  await p.mouse.up();
  await p.waitForFunction((t, i) => { const k = t.findInputSlot(i); return k >= 0 && t.inputs[k].link != null; },
    LONG, await node(p, toNode), input);
}

async function setPath(p, value) {
  await p.$eval('#path', (el, v) => { el.value = v; }, value);
}

// Clicks a button (Open, Save) and waits for the message it leaves in the
// bar (cleared first, so that an earlier one cannot answer).
async function clickFor(p, selector, re) {
  await p.$eval('#message', (m) => { m.textContent = ''; });
  await p.click(selector);
  await waitMessage(p, re);
}

async function waitMessage(p, re) {
  try {
    await p.waitForFunction((src) => new RegExp(src).test(document.getElementById('message').textContent), LONG, re.source);
  } catch (e) {
    throw new Error(`no message ${re}: the bar says '${await p.$eval('#message', (m) => m.textContent)}'`);
  }
}

async function press(p, combo) {
  const keys = combo.split('+');
  for (const k of keys.slice(0, -1)) await p.keyboard.down(k);
  await p.keyboard.press(keys[keys.length - 1]);
  for (const k of keys.slice(0, -1).reverse()) await p.keyboard.up(k);
}

// The graph as the page holds it, in the file form (names, values, links,
// positions), without node ids.
const graphNow = (p = page) => p.evaluate(() => {
  const s = window.studio;
  const { network } = s.networkDocument();
  const pos = Object.fromEntries(s.qdNodes().map((n) => [n.properties.name, n.pos.map(Math.round)]));
  const sockets = Object.fromEntries(s.qdNodes().map((n) => [n.properties.name, n.properties.sockets]));
  return { network, pos, sockets };
});

before(async () => {
  url = await startServer();
  profile = mkdtempSync(path.join(os.tmpdir(), 'qdstudio-profile-'));
  // Two pages run at once: neither is throttled for being in the background.
  const flags = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  // The flags carry --headless and the profile; puppeteer adds none of its own.
  browser = await puppeteer.launch({ executablePath: chromium(), headless: false, args: flags });
  page = await openPage();
});

afterEach(() => {
  const errors = consoleErrors.splice(0);
  assert.deepEqual(errors, [], 'the browser console shows errors');
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.kill('SIGTERM');
  rmSync(folder, { recursive: true, force: true });
  if (profile) rmSync(profile, { recursive: true, force: true });
});

test('the page loads its icon and the palette lists every node type, grouped and searchable', async () => {
  const icon = await fetch(new URL('/favicon.svg', url));
  assert.equal(icon.status, 200);
  assert.match(icon.headers.get('content-type'), /^image\/svg\+xml/);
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
  await link('fractal1', 0, 'preview', 'surface colour');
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
  // The page shows the samples and the time of the final frame.
  assert.match(await page.$eval('#preview-status', (e) => e.textContent), /^320×320 · up to 64 samples\/px · \d+ ms · final$/);
  await page.waitForFunction(() => window.studio.thumbs.fractal1 && window.studio.thumbs.fractal1.image.complete);

  await setPath(page, 'look.json');
  await clickFor(page, '#save', /^saved look\.json/);
  const saved = JSON.parse(readFileSync(path.join(folder, 'look.json'), 'utf8'));
  for (const n of saved.nodes) delete n.editor;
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
  writeFileSync(path.join(folder, 'render-scene.json'), JSON.stringify(scene));
  execFileSync(path.join(args.bin, 'qdrender'), ['--quiet', path.join(folder, 'render-scene.json')]);
  const reference = PNG.sync.read(readFileSync(path.join(folder, 'qdrender.png')));
  assert.equal(shown.width, reference.width);
  assert.equal(shown.height, reference.height);
  assert.ok(shown.data.equals(reference.data), 'the final preview differs from qdrender');

  // The edit reached the render: the default octaves give another image.
  scene.nodes[0].params = {};
  scene.options.output = 'default.png';
  writeFileSync(path.join(folder, 'render-scene.json'), JSON.stringify(scene));
  execFileSync(path.join(args.bin, 'qdrender'), ['--quiet', path.join(folder, 'render-scene.json')]);
  assert.ok(!PNG.sync.read(readFileSync(path.join(folder, 'default.png'))).data.equals(shown.data));

  // A component link onto a parameter the node shows no socket for: the
  // socket appears under the dragged link.
  await page.click('#types button[data-type=qdPattern]');
  await page.waitForFunction(() => window.studio.findNode('pattern1'));
  await page.evaluate(() => {
    const s = window.studio, f = s.findNode('fractal1'), p = s.findNode('pattern1');
    f.pos = [330, 60];
    p.pos = [40, 200];
    s.previewNode.pos = [640, 60];
    s.frame();
  });
  assert.equal(await page.evaluate(() => window.studio.findNode('fractal1').findInputSlot('distortion')), -1);
  await link('pattern1', 'g', 'fractal1', 'distortion');
  const linked = await page.evaluate(() => window.studio.networkDocument().network.nodes[0].params.distortion);
  assert.deepEqual(linked, { link: 'pattern1.g' });
  // Once the drag is over, the fractal keeps the socket it was linked to and no other.
  await page.waitForFunction(() => window.studio.findNode('fractal1').inputs.map((i) => i.name).join() === 'distortion');
  await page.evaluate(() => window.studio.select([window.studio.findNode('fractal1')]));
  await settled();
  await page.waitForSelector('#inspector .row[data-param=distortion]', LONG);
  assert.match(await page.$eval('#inspector .row[data-param=distortion]', (e) => e.textContent), /linked from pattern1\.g/);
  // Back to the saved network: back to the same final frame.
  await page.evaluate(() => window.studio.graph.remove(window.studio.findNode('pattern1')));
  await settled();
  assert.ok((await previewPixels()).data.equals(shown.data));
});

test('a network saved as MaterialX reopens as the same network, positions and preview', async () => {
  const before = await previewPixels();
  const placed = await graphNow();
  await setPath(page, 'look.mtlx');
  await clickFor(page, '#save', /^saved look\.mtlx/);
  assert.match(readFileSync(path.join(folder, 'look.mtlx'), 'utf8'), /<qdFractal name="fractal1" type="color3" xpos="[-\d.]+" ypos="[-\d.]+"/);

  // Something else first, so that reopening has to bring the network back.
  await page.evaluate(() => window.studio.newDocument());
  await settled();
  assert.ok(!(await previewPixels()).data.equals(before.data));

  await clickFor(page, '#open', /^opened look\.mtlx/);
  const doc = await page.evaluate(() => window.studio.networkDocument());
  assert.deepEqual(doc, { network: { nodes: [{ name: 'fractal1', type: 'qdFractal', params: { octaves: 3 } }], root: 'fractal1' },
    wiring: 'diffuse' });
  assert.deepEqual((await graphNow()).pos, placed.pos);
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
    window.studio.select([n]);
    window.studio.commit();
  });
  await page.waitForFunction(() => window.studio.error && window.studio.error.node === 'fractal2', LONG);
  const err = await page.evaluate(() => window.studio.error);
  assert.equal(err.param, 'octaves');
  assert.match(err.error, /^network: node 'fractal2', parameter 'octaves': expects an integer/);
  await page.waitForSelector('#inspector .row[data-param=octaves] .error');
  assert.equal(await page.$eval('#inspector .row[data-param=octaves] .error', (e) => e.textContent), err.error);
  assert.equal((await fetch(new URL('/api/info', url))).status, 200, 'the server goes on serving');
});

test('undo and redo step back and forth through a mixed sequence of edits', async () => {
  await page.evaluate(() => window.studio.newDocument());
  const states = [await graphNow()];
  // One edit, which must make one undo step.
  const step = async (what) => {
    await what();
    await page.waitForFunction((n) => window.studio.history.index === n, LONG, states.length);
    states.push(await graphNow());
  };
  await step(() => page.click('#types button[data-type=qdCellNoise]'));                    // add
  await step(() => page.click('#types button[data-type=qdLayerColor]'));                   // add
  await step(() => page.evaluate(() => {                                                   // place
    const s = window.studio;
    s.findNode('cellNoise1').pos = [40, 80];
    s.findNode('layerColor1').pos = [360, 80];
    s.previewNode.pos = [700, 80];
    s.frame();
    s.commit();
  }));
  await step(() => link('cellNoise1', 'out', 'layerColor1', 'layer2'));                    // link
  await step(() => link('layerColor1', 'out', 'preview', 'surface colour'));
  await step(async () => {                                                                 // a slider drag
    await page.evaluate(() => window.studio.select([window.studio.findNode('layerColor1')]));
    const slider = '#inspector details[data-group="Layer 2"] input[type=range][name=layer2a]';
    await page.waitForSelector(slider);
    await (await page.$(slider)).scrollIntoView();
    const box = await (await page.$(slider)).boundingBox();
    await page.mouse.move(box.x + 2, box.y + box.height / 2);
    await page.mouse.down();
    for (const f of [0.2, 0.4, 0.6, 0.75]) await page.mouse.move(box.x + f * box.width, box.y + box.height / 2, { steps: 2 });
    await page.mouse.up();
  });
  await step(async () => {                                                                 // move, by the title
    const [x, y] = await page.evaluate((n) => {
      const c = window.studio.canvas.convertOffsetToCanvas([n.pos[0] + 40, n.pos[1] - LiteGraph.NODE_TITLE_HEIGHT / 2]);
      const r = window.studio.canvas.canvas.getBoundingClientRect();
      return [r.left + c[0], r.top + c[1]];
    }, await node(page, 'cellNoise1'));
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 60, y + 90, { steps: 6 });
    await page.mouse.up();
  });
  await step(async () => {                                                                 // rename
    await page.evaluate(() => window.studio.select([window.studio.findNode('cellNoise1')]));
    await page.waitForSelector('#inspector input[name=node-name]');
    await page.click('#inspector input[name=node-name]', { clickCount: 3 });
    await page.keyboard.type('chips');
    await page.keyboard.press('Enter');
  });
  await step(() => page.evaluate(() => {                                                   // unlink
    const n = window.studio.findNode('layerColor1');
    n.disconnectInput(n.findInputSlot('layer2'));
  }));
  await step(async () => {                                                                 // delete, by its key
    await page.evaluate(() => window.studio.select([window.studio.findNode('chips')]));
    await page.focus('#graph');
    await press(page, 'Delete');
  });
  const alpha = (s) => s.network.nodes.find((n) => n.name === 'layerColor1').params.layer2a;
  assert.equal(alpha(states[5]), undefined);
  assert.ok(alpha(states[6]) > 0.5 && alpha(states[6]) < 1, `the drag set the alpha (${alpha(states[6])})`);
  assert.notDeepEqual(states[7].pos.cellNoise1, states[6].pos.cellNoise1, 'the drag moved the node');
  assert.ok('chips' in states[8].pos && !('chips' in states[10].pos));

  // Back through every step, each restoring the graph as it was, then
  // forward again; one more undo at either end changes nothing.
  await page.focus('#graph');
  for (let k = states.length - 2; k >= 0; --k) {
    await press(page, 'Control+z');
    assert.deepEqual(await graphNow(), states[k], `undo to step ${k}`);
  }
  await press(page, 'Control+z');
  assert.deepEqual(await graphNow(), states[0], 'nothing left to undo');
  for (let k = 1; k < states.length; ++k) {
    await press(page, k % 2 ? 'Control+Shift+Z' : 'Control+y');
    assert.deepEqual(await graphNow(), states[k], `redo to step ${k}`);
  }
  await press(page, 'Control+y');
  assert.deepEqual(await graphNow(), states[states.length - 1], 'nothing left to redo');
  await settled();

  // The history keeps its most recent steps only.
  const bounded = await page.evaluate(async () => {
    const { History } = await import('/history.js');
    const h = new History(3);
    h.reset('a');
    for (const s of ['b', 'c', 'd', 'e']) h.record(s);
    const seen = [];
    for (let t; (t = h.undo()) !== null;) seen.push(t);
    return seen;
  });
  assert.deepEqual(bounded, ['d', 'c']);
});

test('copy, paste and duplicate keep the links inside the selection', async () => {
  await page.evaluate(() => window.studio.newDocument());
  for (const type of ['qdPattern', 'qdFractal', 'qdRemapColor']) await page.click(`#types button[data-type=${type}]`);
  await page.evaluate(() => {
    const s = window.studio;
    s.findNode('pattern1').pos = [40, 60];
    s.findNode('fractal1').pos = [330, 60];
    s.findNode('remapColor1').pos = [330, 400];
    s.previewNode.pos = [700, 60];
    s.frame();
    s.commit();
  });
  await link('pattern1', 'g', 'fractal1', 'distortion');
  await link('fractal1', 'out', 'remapColor1', 'input');
  const outside = await graphNow();

  // The pattern and the fractal, copied and pasted at the pointer.
  await page.evaluate(() => window.studio.select(['pattern1', 'fractal1'].map((n) => window.studio.findNode(n))));
  await page.focus('#graph');
  await press(page, 'Control+c');
  const r = await page.$eval('#graph', (c) => c.getBoundingClientRect().toJSON());
  await page.mouse.move(r.left + 200, r.top + 560);
  await press(page, 'Control+v');
  await page.waitForFunction(() => window.studio.qdNodes().length === 5);
  const pasted = await graphNow();
  const byName = Object.fromEntries(pasted.network.nodes.map((n) => [n.name, n]));
  assert.deepEqual(byName.fractal2.params, { distortion: { link: 'pattern2.g' } }, 'the inner link comes along');
  assert.deepEqual(byName.pattern2.params, undefined);
  assert.deepEqual(byName.remapColor1.params, { input: { link: 'fractal1' } }, 'the link from outside stays where it was');
  assert.deepEqual(await page.evaluate(() => Object.values(window.studio.canvas.selected_nodes).map((n) => n.properties.name).sort()),
    ['fractal2', 'pattern2'], 'the pasted nodes are selected');
  // The fragment's top-left node (the pattern) where the pointer was.
  const at = await page.evaluate(() => window.studio.canvas.convertOffsetToCanvas(window.studio.findNode('pattern2').pos));
  assert.ok(Math.abs(at[0] - 200) < 2 && Math.abs(at[1] - 560) < 2, `pasted at the pointer (${at})`);

  // Duplicate: the copy of the copy, beside it; the clipboard is not touched.
  await press(page, 'Control+d');
  await page.waitForFunction(() => window.studio.qdNodes().length === 7);
  const doubled = Object.fromEntries((await graphNow()).network.nodes.map((n) => [n.name, n]));
  assert.deepEqual(doubled.fractal3.params, { distortion: { link: 'pattern3.g' } });
  const p2 = (await graphNow()).pos;
  assert.deepEqual([p2.pattern3[0] - p2.pattern2[0], p2.pattern3[1] - p2.pattern2[1]], [40, 40]);

  // One undo takes a whole paste away.
  await press(page, 'Control+z');
  await press(page, 'Control+z');
  assert.deepEqual(await graphNow(), outside);
  // Cut: copied, then gone.
  await page.evaluate(() => window.studio.select([window.studio.findNode('remapColor1')]));
  await press(page, 'Control+x');
  await page.waitForFunction(() => !window.studio.findNode('remapColor1'));
  await press(page, 'Control+v');
  await page.waitForFunction(() => window.studio.findNode('remapColor1'));
  await settled();
});

test('keys: the help lists them; Tab adds a node at the pointer, F frames, Ctrl+A and Delete, a dragged box selects', async () => {
  await page.evaluate(() => window.studio.newDocument());
  await page.focus('#graph');
  await press(page, 'Shift+?');
  await page.waitForSelector('#help:not([hidden])');
  const help = await page.$eval('#help', (e) => e.textContent);
  for (const k of ['Ctrl+Z', 'Ctrl+Shift+Z', 'Ctrl+Y', 'Ctrl+C', 'Ctrl+V', 'Ctrl+D', 'Delete', 'Tab', 'Space', 'F'])
    assert.ok(help.includes(k), `the help names ${k}`);
  await press(page, 'Escape');
  await page.waitForSelector('#help', { hidden: true });

  // Tab or Space at the pointer, a few letters, Enter: the node is there.
  const r = await page.$eval('#graph', (c) => c.getBoundingClientRect().toJSON());
  for (const [key, letters, name, y] of [['Tab', 'blackb', 'blackbody1', 250], ['Space', 'flake', 'flake1', 520]]) {
    await page.mouse.move(r.left + 300, r.top + y);
    await press(page, key);
    await page.waitForSelector('#finder:not([hidden])');
    await page.keyboard.type(letters);
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => window.studio.findNode(n), LONG, name);
    const at = await page.evaluate((n) => window.studio.canvas.convertOffsetToCanvas(window.studio.findNode(n).pos), name);
    assert.ok(Math.abs(at[0] - 300) < 2 && Math.abs(at[1] - y) < 2, `${key}: added at the pointer (${at})`);
  }

  // F with nothing selected frames everything: both nodes within the canvas.
  await page.evaluate(() => { window.studio.canvas.ds.offset = [5000, 5000]; window.studio.canvas.setDirty(true, true); });
  await page.focus('#graph');
  await press(page, 'Escape');
  assert.equal(await page.evaluate(() => Object.keys(window.studio.canvas.selected_nodes).length), 0, 'Escape deselects');
  await press(page, 'f');
  const inside = await page.evaluate(() => window.studio.qdNodes().every((n) => {
    const c = window.studio.canvas, [x, y, w, h] = n.getBounding();
    const a = c.convertOffsetToCanvas([x, y]), b = c.convertOffsetToCanvas([x + w, y + h]);
    return a[0] >= 0 && a[1] >= 0 && b[0] <= c.canvas.width && b[1] <= c.canvas.height;
  }));
  assert.ok(inside, 'F brings every node into view');

  // A box dragged over the empty canvas selects what it touches.
  const boxes = await page.evaluate(() => window.studio.qdNodes().map((n) => {
    const c = window.studio.canvas, [x, y, w, h] = n.getBounding();
    return [c.convertOffsetToCanvas([x, y]), c.convertOffsetToCanvas([x + w, y + h])];
  }));
  const [b0] = boxes;
  await page.mouse.move(r.left + b0[0][0] - 20, r.top + b0[0][1] - 20);
  await page.mouse.down();
  await page.mouse.move(r.left + b0[0][0] + 10, r.top + b0[0][1] + 10, { steps: 4 });
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => Object.values(window.studio.canvas.selected_nodes).map((n) => n.properties.name)),
    ['blackbody1']);
  await press(page, 'Control+a');
  assert.equal(await page.evaluate(() => Object.keys(window.studio.canvas.selected_nodes).length), 3, 'two nodes and the Preview');
  await press(page, 'Delete');
  await page.waitForFunction(() => window.studio.qdNodes().length === 0);
  assert.ok(await page.evaluate(() => window.studio.previewNode !== null), 'the Preview node stays');
  await settled();
});

// A tree of `count` nodes with no positions: each node feeds the node
// `(k - 1) / 3` before it, the inner ones layering or combining three
// inputs, the leaves noises and patterns.
function bigNetwork(count) {
  const inner = [['qdLayerColor', ['layer1', 'layer2', 'layer3']], ['qdSwitchColor', ['inputA', 'inputB', 'inputC']]];
  const leaves = ['qdFractal', 'qdCellNoise', 'qdPattern'];
  const parents = Math.ceil((count - 1) / 3);
  const nodes = [];
  for (let k = 0; k < count; ++k)
    nodes.push({ name: k ? `n${k}` : 'top', type: k < parents ? inner[k % 2][0] : leaves[k % 3], params: {} });
  for (let k = 1; k < count; ++k) {
    const parent = Math.floor((k - 1) / 3);
    nodes[parent].params[inner[parent % 2][1][(k - 1) % 3]] = { link: nodes[k].name };
  }
  return { nodes, root: 'top' };
}

test('an unpositioned 40-node MaterialX network opens laid out, in view, with no overlaps', async () => {
  writeFileSync(path.join(folder, 'big.json'), JSON.stringify(bigNetwork(40)));
  execFileSync(path.join(args.bin, 'qdinfo'), ['--convert', path.join(folder, 'big.json'), path.join(folder, 'big.mtlx')]);
  assert.doesNotMatch(readFileSync(path.join(folder, 'big.mtlx'), 'utf8'), /xpos/);
  await setPath(page, 'big.mtlx');
  await clickFor(page, '#open', /^opened big\.mtlx/);
  const boxes = await page.evaluate(() => [...window.studio.qdNodes(), window.studio.previewNode].map((n) => {
    const c = window.studio.canvas, [x, y, w, h] = n.getBounding();
    return { name: n.properties.name || 'preview', x, y, w, h, a: c.convertOffsetToCanvas([x, y]),
      b: c.convertOffsetToCanvas([x + w, y + h]), W: c.canvas.width, H: c.canvas.height };
  }));
  assert.equal(boxes.length, 41);
  for (const n of boxes)
    assert.ok(n.a[0] >= 0 && n.a[1] >= 0 && n.b[0] <= n.W && n.b[1] <= n.H, `${n.name} is off screen (${n.a} ${n.b})`);
  for (let i = 0; i < boxes.length; ++i)
    for (let j = i + 1; j < boxes.length; ++j) {
      const p = boxes[i], q = boxes[j];
      const apart = p.x + p.w <= q.x || q.x + q.w <= p.x || p.y + p.h <= q.y || q.y + q.h <= p.y;
      assert.ok(apart, `${p.name} overlaps ${q.name}`);
    }
  // Left to right towards the output: every link runs rightwards.
  const rightwards = await page.evaluate(() => {
    const s = window.studio;
    return s.capture().links.every((l) => s.graph.getNodeById(l.from).pos[0] < s.graph.getNodeById(l.to).pos[0]);
  });
  assert.ok(rightwards, 'a link runs leftwards');
  await settled();
});

test('positions round-trip through JSON and MaterialX files', async () => {
  // Move one node of the laid-out network, save both ways, reopen each.
  await page.evaluate(() => {
    const n = window.studio.findNode('n7');
    n.pos = [n.pos[0] - 123, n.pos[1] + 45];
    window.studio.commit();
  });
  const placed = await graphNow();
  for (const file of ['placed.json', 'placed.mtlx']) {
    await setPath(page, file);
    await clickFor(page, '#save', new RegExp(`^saved ${file.replace('.', '\\.')}`));
    await page.evaluate(() => window.studio.newDocument());
    await setPath(page, file);
    await clickFor(page, '#open', new RegExp(`^opened ${file.replace('.', '\\.')}`));
    const back = await graphNow();
    assert.deepEqual(back.pos, placed.pos, file);
    assert.deepEqual(back.network, placed.network, file);
  }
  const json = JSON.parse(readFileSync(path.join(folder, 'placed.json'), 'utf8'));
  assert.deepEqual(json.nodes.find((n) => n.name === 'n7').editor, { pos: placed.pos.n7 });
  // The tools read the file as they read any network.
  execFileSync(path.join(args.bin, 'qdshade'), [path.join(folder, 'placed.json')], { input: '{"P": [0.1, 0.2, 0.3]}\n' });
  await settled();
});

test('a scene opens with its own preview, and saves with its other keys byte for byte', async () => {
  copyFileSync(path.join(args.examples, 'scenes', 'blob.obj'), path.join(folder, 'blob.obj'));
  const head = '{\n  "options": {"resolution": [160, 100], "samples": 2, "output": "shot.png"},\n' +
    '  "camera": {"position": [0, 1.6, 6], "lookAt": [0, 0.9, 0], "fov": 34},\n' +
    '  "lights": [{"type": "point", "position": [3, 6, 4], "intensity": 80},\n' +
    '             {"type": "environment", "color": [0.25, 0.27, 0.3]}],\n  "nodes": ';
  const tail = ',\n  "objects": [\n    {"name": "ball", "type": "sphere", "transform": {"translate": [-1.1, 1, 0]}, "shader": "paint"},\n' +
    '    {"name": "blob", "type": "mesh", "file": "blob.obj", "shader": "paint",\n' +
    '     "transform": {"scale": 0.8, "translate": [1.2, 0.9, 0]}},\n    {"name": "floor", "type": "plane", "size": 12}\n  ]\n}\n';
  writeFileSync(path.join(folder, 'shot.json'),
    head + '[{"name": "paint", "type": "qdsLitSurface", "params": {"diffuseColor": [0.7, 0.3, 0.2]}}]' + tail);
  await setPath(page, 'shot.json');
  await clickFor(page, '#open', /^opened shot\.json/);
  assert.equal(await page.evaluate(() => window.studio.previewNode), null, 'a scene has no Preview node');
  await page.waitForFunction(() => document.getElementById('shape').closest('label').offsetParent === null);
  await settled();
  assert.match(await page.$eval('#preview-status', (e) => e.textContent), /^160×100 · 4 samples\/px/);

  // A cell noise into the paint's diffuse colour.
  await page.click('#types button[data-type=qdCellNoise]');
  await page.evaluate(() => {
    const s = window.studio;
    s.findNode('cellNoise1').pos = [s.findNode('paint').pos[0] - 300, s.findNode('paint').pos[1]];
    s.frame();
    s.commit();
  });
  await link('cellNoise1', 'out', 'paint', 'diffuseColor');
  await settled();
  await setPath(page, 'shot.json');
  await clickFor(page, '#save', /^saved shot\.json/);
  const text = readFileSync(path.join(folder, 'shot.json'), 'utf8');
  assert.ok(text.startsWith(head) && text.endsWith(tail), 'the keys other than "nodes" are as written');
  const nodes = JSON.parse(text).nodes;
  assert.deepEqual(nodes.map((n) => [n.name, n.params]), [['paint', { diffuseColor: { link: 'cellNoise1' } }], ['cellNoise1', undefined]]);
  // The final preview is qdrender's frame of the saved scene.
  const shown = await previewPixels();
  execFileSync(path.join(args.bin, 'qdrender'), ['--quiet', '--output', path.join(folder, 'shot-ref.png'), path.join(folder, 'shot.json')]);
  assert.ok(shown.data.equals(PNG.sync.read(readFileSync(path.join(folder, 'shot-ref.png'))).data), 'the scene preview differs from qdrender');
});

test('the stage: shape, environment, view and exposure change the preview of a network', async () => {
  copyFileSync(path.join(args.examples, 'scenes', 'lookdev', 'sky.exr'), path.join(folder, 'sky.exr'));
  copyFileSync(path.join(args.examples, 'scenes', 'blob.obj'), path.join(folder, 'blob.obj'));
  await page.evaluate(() => window.studio.newDocument());
  await page.click('#types button[data-type=qdCellNoise]');
  await page.waitForFunction(() => window.studio.findNode('cellNoise1'));
  await link('cellNoise1', 'out', 'preview', 'surface colour');
  await settled();
  await page.waitForFunction(() => [...document.getElementById('environment').options].some((o) => o.value === 'sky.exr'), LONG);
  const frames = { sphere: await previewPixels() };
  const choose = async (id, value) => {
    await page.select(`#${id}`, value);
    await settled();
    return previewPixels();
  };
  frames.card = await choose('shape', 'card');
  frames.cube = await choose('shape', 'cube');
  frames.mesh = await choose('shape', 'mesh:blob.obj');
  await choose('shape', 'sphere');
  frames.sky = await choose('environment', 'sky.exr');
  await choose('environment', '');
  frames.raw = await choose('view', 'Raw');
  await choose('view', 'Standard');
  await page.$eval('#exposure', (el) => { el.value = '2'; el.dispatchEvent(new Event('input')); });
  await settled();
  frames.bright = await previewPixels();
  assert.match(await page.$eval('#exposure-value', (e) => e.textContent), /^\+2 stops$/);
  const names = Object.keys(frames);
  for (let i = 0; i < names.length; ++i)
    for (let j = i + 1; j < names.length; ++j)
      assert.ok(!frames[names[i]].data.equals(frames[names[j]].data), `${names[i]} and ${names[j]} look the same`);
  // Two stops brighter: a mid-grey pixel of the ball is brighter by far.
  const lum = (png) => { let s = 0; for (let k = 0; k < png.data.length; k += 4) s += png.data[k + 1]; return s; };
  assert.ok(lum(frames.bright) > lum(frames.sphere) * 1.3);
  await page.$eval('#exposure', (el) => { el.value = '0'; el.dispatchEvent(new Event('input')); });
  await settled();
  assert.ok((await previewPixels()).data.equals(frames.sphere.data), 'back on the sphere, the same frame');
  if (args.screenshot) {
    // The picture of the README: a look of four nodes on the card, laid
    // out, the layer node's grouped parameters in the panel.
    await page.evaluate(() => {
      const s = window.studio;
      s.newDocument();
      for (const t of ['qdPattern', 'qdFractal', 'qdCellNoise', 'qdLayerColor']) s.addNode(t);
      Object.assign(s.findNode('pattern1').properties.params, { frequency: 6, axis: 'Y' });
      Object.assign(s.findNode('fractal1').properties.params, { octaves: 5, color1: [0.05, 0.12, 0.35], color2: [0.95, 0.75, 0.4] });
      Object.assign(s.findNode('cellNoise1').properties.params, { mode: 'chips', frequency: 5 });
      Object.assign(s.findNode('layerColor1').properties.params, { layer1a: 1, layer2a: 0.45, layer2blend: 'Multiply' });
      const st = s.capture();
      const id = (n) => s.findNode(n).id;
      st.links.push({ from: id('pattern1'), out: 'g', to: id('fractal1'), input: 'distortion' },
        { from: id('fractal1'), out: 'out', to: id('layerColor1'), input: 'layer1' },
        { from: id('cellNoise1'), out: 'out', to: id('layerColor1'), input: 'layer2' },
        { from: id('layerColor1'), out: 'out', to: st.preview.id, input: 'surface colour' });
      s.apply(st);
      s.autoLayout();
      s.select([s.findNode('layerColor1')]);
    });
    await page.select('#shape', 'card');
    await settled();
    assert.equal(await page.evaluate(() => window.studio.error), null);
    await page.waitForFunction(() => window.studio.qdNodes().every((n) => window.studio.thumbs[n.properties.name]?.image.complete), LONG);
    await new Promise((r) => setTimeout(r, 300));
    await page.screenshot({ path: args.screenshot });
    await page.select('#shape', 'sphere');
    await settled();
  }
});

test('two pages on one folder: saves show in the other, and a stale save is refused', async () => {
  const other = await openPage();
  // Headless Chromium answers clicks on the page in front only.
  const front = async (p) => { await p.bringToFront(); return p; };
  try {
    await front(page);
    await page.evaluate(() => window.studio.newDocument());
    await page.click('#types button[data-type=qdFractal]');
    await link('fractal1', 'out', 'preview', 'surface colour');
    await setPath(page, 'shared.json');
    await clickFor(page, '#save', /^saved shared\.json/);
    // The other page's list has the new file without a reload.
    await other.waitForFunction(() => [...document.querySelectorAll('#networks option')].some((o) => o.value === 'shared.json'), LONG);
    await front(other);
    await setPath(other, 'shared.json');
    await clickFor(other, '#open', /^opened shared\.json/);

    // Saved again by the first page: the second is offered a reload.
    await front(page);
    await page.evaluate(() => { window.studio.findNode('fractal1').properties.params.octaves = 2; window.studio.commit(); });
    await clickFor(page, '#save', /^saved shared\.json/);
    const mine = readFileSync(path.join(folder, 'shared.json'), 'utf8');
    await other.waitForSelector('#banner:not([hidden])', LONG);
    assert.match(await other.$eval('#banner', (e) => e.textContent), /shared\.json changed on disk since it was opened/);

    // The second page's save, based on the version it opened, is refused.
    await front(other);
    await other.evaluate(() => { window.studio.findNode('fractal1').properties.params.octaves = 7; window.studio.commit(); });
    await clickFor(other, '#save', /'shared\.json' changed on disk since it was opened/);
    assert.equal(readFileSync(path.join(folder, 'shared.json'), 'utf8'), mine, 'the file is not overwritten');
    assert.match(await other.$eval('#banner', (e) => e.textContent), /Reload.*Overwrite/);
    // Reloading brings the first page's network.
    await other.evaluate(() => [...document.querySelectorAll('#banner button')].find((b) => b.textContent === 'Reload').click());
    await waitMessage(other, /^opened shared\.json/);
    assert.equal(await other.evaluate(() => window.studio.findNode('fractal1').properties.params.octaves), 2);
    await settled(other);
    await settled(page);
  } finally {
    await other.close();
    await front(page);
  }
});
