// qdstudio's page in Chromium (puppeteer-core), timed inside the page:
// the undo of a 100-node paste, and the layout of a 200-node graph, each
// until the canvas is drawn again. Prints one line per figure, as
// scripts/bench.sh prints the others (run by make bench).
//
//   node bench/studio_page.mjs --bin BUILD/bin [--runs N]
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
if (!args.bin) throw new Error('missing --bin');
const runs = +(args.runs || 15);

function chromium() {
  for (const dir of (process.env.PATH || '').split(':'))
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { execFileSync('test', ['-x', p]); return p; } catch { /* next */ }
    }
  throw new Error('chromium is not on PATH (scripts/install-deps.sh installs it)');
}

const folder = mkdtempSync(path.join(os.tmpdir(), 'qdstudio-pagebench-'));
const profile = mkdtempSync(path.join(os.tmpdir(), 'qdstudio-pagebench-profile-'));
const server = spawn(path.join(args.bin, 'qdstudio'), ['--port', '0', folder], { stdio: ['ignore', 'pipe', 'inherit'] });
const url = await new Promise((resolve, reject) => {
  let out = '';
  server.stdout.on('data', (d) => { out += d; const m = out.match(/http:\/\/\S+\//); if (m) resolve(m[0]); });
  server.on('exit', (code) => reject(new Error(`qdstudio exited with ${code}`)));
});
const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking', `--user-data-dir=${profile}`];
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
const browser = await puppeteer.launch({ executablePath: chromium(), headless: false, args: flags });

try {
  const page = await browser.newPage();
  await page.setViewport({ width: 1500, height: 860 });
  await page.goto(url);
  await page.waitForFunction(() => window.studio && window.studio.ready);

  // A tree of `count` nodes: layer and switch nodes with three inputs each
  // over noises and patterns, every node linked, as a page fragment.
  const figures = await page.evaluate(async (runs) => {
    const s = window.studio;
    const tree = (count) => {
      const inner = [['qdLayerColor', ['layer1', 'layer2', 'layer3']], ['qdSwitchColor', ['inputA', 'inputB', 'inputC']]];
      const leaves = ['qdFractal', 'qdCellNoise', 'qdPattern'];
      const parents = Math.ceil((count - 1) / 3);
      const nodes = [], links = [];
      for (let k = 0; k < count; ++k)
        nodes.push({ id: k + 1, name: `n${k}`, type: k < parents ? inner[k % 2][0] : leaves[k % 3],
          params: { frequency: 1 + k % 5 }, pos: [k * 7, k * 5], sockets: [] });
      for (const n of nodes) if (!s.types[n.type].params.some((p) => p.name === 'frequency')) n.params = {};
      for (let k = 1; k < count; ++k) {
        const parent = Math.floor((k - 1) / 3);
        links.push({ from: k + 1, out: 'out', to: parent + 1, input: inner[parent % 2][1][(k - 1) % 3] });
      }
      return { nodes, links };
    };
    const drawn = () => s.canvas.draw(true, true);
    const stats = (v) => {
      const sorted = [...v].sort((a, b) => a - b);
      return { median: sorted[Math.floor(sorted.length / 2)], p90: sorted[Math.min(sorted.length - 1, Math.floor(0.9 * sorted.length))],
        max: sorted[sorted.length - 1] };
    };

    // Undo of a 100-node paste: paste (one step), then undo, timed.
    s.newDocument();
    localStorage.setItem('qdstudio.clipboard', JSON.stringify(tree(100)));
    const paste = [], undo = [];
    for (let r = 0; r < runs; ++r) {
      let t = performance.now();
      const ids = s.paste();
      drawn();
      paste.push(performance.now() - t);
      if (ids.length !== 100) throw new Error(`pasted ${ids.length} nodes`);
      t = performance.now();
      s.undo();
      drawn();
      undo.push(performance.now() - t);
      if (s.qdNodes().length !== 0) throw new Error('the undo left nodes');
    }

    // Layout of a 200-node graph, then the view framed and drawn.
    s.newDocument();
    localStorage.setItem('qdstudio.clipboard', JSON.stringify(tree(200)));
    s.paste();
    const layout = [];
    for (let r = 0; r < runs; ++r) {
      for (const n of s.qdNodes()) n.pos = [Math.random() * 2000, Math.random() * 2000];
      const t = performance.now();
      s.autoLayout();
      drawn();
      layout.push(performance.now() - t);
    }
    return { paste: stats(paste), undo: stats(undo), layout: stats(layout), nodes: s.qdNodes().length };
  }, runs);

  const line = (name, f, aim) =>
    console.log(`${name.padEnd(58)} ${f.median.toFixed(2).padStart(11)} ms ${''.padStart(14)}  median_ms=${f.median.toFixed(3)}` +
      `  p90_ms=${f.p90.toFixed(3)}  max_ms=${f.max.toFixed(3)}  aim_ms=${aim}`);
  console.log('\nqdstudio page in Chromium (performance.now() in the page, each until the canvas is drawn; ' +
    `${runs} runs)`);
  line('StudioPagePaste100', figures.paste, '-');
  line('StudioPageUndoPaste100', figures.undo, 50);
  line(`StudioPageLayout${figures.nodes}`, figures.layout, 200);
} finally {
  await browser.close();
  server.kill('SIGTERM');
  rmSync(folder, { recursive: true, force: true });
  rmSync(profile, { recursive: true, force: true });
}
