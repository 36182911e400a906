// qdstudio's page: a node editor (litegraph) over the server's node tables,
// the live preview from the server's event stream, node thumbnails, and
// networks opened and saved in the served folder.
'use strict';

const studio = {
  types: {},          // node type name -> its table entry (as qdinfo --json)
  graph: null,
  canvas: null,
  previewNode: null,
  version: 0,         // the version the server gave the last network sent
  finalVersion: 0,    // the version of the last final frame shown
  frame: null,        // the last frame event shown
  thumbs: {},         // node name -> {id, image}
  dirty: false,
  inflight: false,
  loading: false,
  error: null,        // {error, node, param} of the last refusal
};
window.studio = studio;

const $ = (id) => document.getElementById(id);
const COMPONENTS = { RGB: ['r', 'g', 'b'], vector: ['x', 'y', 'z'] };
const LINKABLE = { float: 'float', int: 'float', enum: 'float', bool: 'float', RGB: 'float,rgb,vector',
  vector: 'float,rgb,vector', point: 'float,rgb,vector' };

async function api(path, body) {
  const init = body === undefined ? {} :
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  const res = await fetch(path, init);
  let data = null;
  try { data = await res.json(); } catch (e) { data = { error: res.statusText }; }
  return { status: res.status, body: data };
}

function say(text, kind) {
  const m = $('message');
  m.textContent = text;
  m.className = kind || '';
  m.title = text;
}

// ---- values -------------------------------------------------------------

function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

// An enum value as its name (files may hold the index).
function enumName(p, v) { return typeof v === 'number' ? (p.values[v] ?? v) : v; }

function paramRange(p) {
  const lo = p.softMin ?? p.min, hi = p.softMax ?? p.max;
  return lo !== undefined && hi !== undefined ? [lo, hi] : null;
}

// ---- node types ---------------------------------------------------------

function outputSlotType(t) { return t.output === 'RGB' ? 'rgb' : t.output; }

function uniqueName(base) {
  const taken = new Set(studio.graph._nodes.map((n) => n.properties && n.properties.name));
  const stem = base.replace(/^qds?/, '').replace(/^./, (c) => c.toLowerCase()) || 'node';
  for (let k = 1; ; ++k) if (!taken.has(stem + k)) return stem + k;
}

function makeNodeClass(t) {
  function QdNode() {
    this.addOutput('out', outputSlotType(t));
    for (const c of COMPONENTS[t.output] || []) this.addOutput(c, 'float');
    for (const p of t.params) if (LINKABLE[p.type]) this.addInput(p.name, LINKABLE[p.type]);
    this.properties = { name: '', params: {} };
    this.qdType = t.name;
    this.size = this.computeSize();
  }
  QdNode.title = t.name;
  QdNode.desc = t.description || '';
  QdNode.prototype.computeSize = function () {
    const s = LGraphNode.prototype.computeSize.call(this);
    s[0] = Math.max(s[0], 190);
    s[1] += 76;  // the thumbnail
    return s;
  };
  QdNode.prototype.getTitle = function () { return `${this.properties.name}  ·  ${t.name}`; };
  QdNode.prototype.onAdded = function () {
    if (!this.properties.name) this.properties.name = uniqueName(t.name);
    changed();
  };
  QdNode.prototype.onRemoved = changed;
  QdNode.prototype.onConnectionsChange = changed;
  QdNode.prototype.onDrawBackground = function (ctx) {
    if (this.flags.collapsed) return;
    const th = studio.thumbs[this.properties.name];
    const x = (this.size[0] - 64) / 2, y = this.size[1] - 70;
    ctx.fillStyle = '#101114';
    ctx.fillRect(x, y, 64, 64);
    if (th && th.image && th.image.complete) ctx.drawImage(th.image, x, y, 64, 64);
  };
  QdNode.prototype.onDrawForeground = function (ctx) {
    if (!this.error || this.flags.collapsed) return;
    ctx.fillStyle = '#ff7b6b';
    ctx.font = '12px sans-serif';
    const text = this.error.length > 70 ? this.error.slice(0, 67) + '...' : this.error;
    ctx.fillText(text, 0, this.size[1] + 16);
  };
  return QdNode;
}

function PreviewNode() {
  this.addInput('surface colour', 'float,rgb,vector');
  this.addInput('shader', 'float,rgb,vector');
  this.properties = {};
  this.size = [170, 70];
  this.block_delete = true;
  this.color = '#355';
}
PreviewNode.title = 'Preview';
PreviewNode.desc = 'The preview scene: its surface colour, or its shader';
PreviewNode.prototype.onConnectionsChange = changed;

// ---- the network --------------------------------------------------------

function qdNodes() { return studio.graph._nodes.filter((n) => n.qdType); }

function linkSource(linkId) {
  const link = studio.graph.links[linkId];
  if (!link) return null;
  const src = studio.graph.getNodeById(link.origin_id);
  if (!src || !src.qdType) return null;
  const slot = src.outputs[link.origin_slot].name;
  return { node: src, target: src.properties.name + (slot === 'out' ? '' : '.' + slot) };
}

// The network in our JSON form, the preview's wiring and its root.
function networkDocument() {
  const nodes = [];
  for (const n of qdNodes()) {
    const t = studio.types[n.qdType];
    const params = {};
    for (const p of t.params) {
      const v = n.properties.params[p.name];
      if (v !== undefined && !same(v, p.default)) params[p.name] = v;
    }
    for (const input of n.inputs || []) {
      if (input.link == null) continue;
      const src = linkSource(input.link);
      if (src) params[input.name] = { link: src.target };
    }
    const node = { name: n.properties.name, type: n.qdType };
    if (Object.keys(params).length) node.params = params;
    nodes.push(node);
  }
  const network = { nodes };
  let wiring = 'diffuse';
  const pv = studio.previewNode;
  const shader = pv.inputs[1].link != null ? linkSource(pv.inputs[1].link) : null;
  const diffuse = pv.inputs[0].link != null ? linkSource(pv.inputs[0].link) : null;
  if (shader) { network.root = shader.node.properties.name; wiring = 'shader'; }
  else if (diffuse) network.root = diffuse.node.properties.name;
  return { network, wiring };
}

function changed() {
  if (studio.loading) return;
  studio.dirty = true;
  if (studio.canvas) studio.canvas.setDirty(true, true);
  if (!studio.scheduled) {
    studio.scheduled = true;
    setTimeout(() => { studio.scheduled = false; send(); }, 0);
  }
}

// Sends the network for the preview; one request at a time, the latest wins.
async function send() {
  if (studio.inflight || !studio.dirty) return;
  studio.dirty = false;
  studio.inflight = true;
  try {
    const r = await api('/api/preview', networkDocument());
    if (r.status === 200) {
      studio.version = Math.max(studio.version, r.body.version);
      showError(null);
    } else {
      showError(r.body);
    }
  } catch (e) {
    showError({ error: String(e) });
  }
  studio.inflight = false;
  if (studio.dirty) send();
  else refreshInspector();
}

// Shows a refusal beside the node and parameter it names.
function showError(err) {
  studio.error = err;
  for (const n of qdNodes()) n.error = null;
  if (err) {
    say(err.error, 'error');
    const n = err.node && qdNodes().find((m) => m.properties.name === err.node);
    if (n) n.error = err.param ? `${err.param}: ${err.error}` : err.error;
  } else if ($('message').className === 'error') {
    say('');
  }
  studio.canvas.setDirty(true, true);
  refreshInspector();
}

// ---- the preview --------------------------------------------------------

function listen() {
  const events = new EventSource('/api/events');
  events.addEventListener('frame', (e) => {
    const d = JSON.parse(e.data);
    if (d.version < studio.version) return;
    const img = $('preview');
    img.src = `/api/image/${d.id}.png`;
    studio.frame = d;
    if (d.final) studio.finalVersion = d.version;
    $('preview-status').textContent = d.final
      ? `${d.width}x${d.height}, final (${Math.round(d.ms)} ms)`
      : `${d.width}x${d.height}, refining... (${Math.round(d.ms)} ms)`;
  });
  events.addEventListener('thumb', (e) => {
    const d = JSON.parse(e.data);
    if (!d.id) return;
    const image = new Image();
    image.onload = () => studio.canvas.setDirty(true, true);
    image.src = `/api/image/${d.id}.png`;
    studio.thumbs[d.node] = { id: d.id, image };
  });
  events.addEventListener('problem', (e) => {
    const d = JSON.parse(e.data);
    if (d.version >= studio.version) showError(d);
  });
}

// ---- the inspector -------------------------------------------------------

function selected() {
  const sel = studio.canvas.selected_nodes || {};
  const ids = Object.keys(sel);
  return ids.length === 1 ? sel[ids[0]] : null;
}

function setParam(node, p, value) {
  if (value === undefined || same(value, p.default)) delete node.properties.params[p.name];
  else node.properties.params[p.name] = value;
  changed();
}

function number(value, step, onInput) {
  const el = document.createElement('input');
  el.type = 'number';
  el.step = step;
  el.value = value;
  el.addEventListener('input', () => { if (el.value !== '' && !isNaN(+el.value)) onInput(+el.value); });
  return el;
}

function toHex(c) {
  const h = (x) => Math.round(Math.min(1, Math.max(0, x)) * 255).toString(16).padStart(2, '0');
  return '#' + h(c[0]) + h(c[1]) + h(c[2]);
}

function fromHex(s) { return [1, 3, 5].map((k) => parseInt(s.slice(k, k + 2), 16) / 255); }

// The widget of one parameter, from its type and UI hints.
function widget(node, p) {
  const box = document.createElement('div');
  box.className = 'widget';
  const current = node.properties.params[p.name] ?? p.default;
  const set = (v) => setParam(node, p, v);
  const range = paramRange(p);
  if (p.type === 'float' || p.type === 'int') {
    const step = p.type === 'int' ? 1 : range ? (range[1] - range[0]) / 1000 : 0.01;
    const num = number(current, step, (v) => { if (slider) slider.value = v; set(p.type === 'int' ? Math.round(v) : v); });
    let slider = null;
    if (range || p.widget === 'slider') {
      slider = document.createElement('input');
      slider.type = 'range';
      const lo = range ? range[0] : 0, hi = range ? range[1] : 1;
      slider.min = lo;
      slider.max = hi;
      slider.step = step;
      slider.value = current;
      slider.name = p.name;
      slider.addEventListener('input', () => { num.value = slider.value; set(p.type === 'int' ? Math.round(+slider.value) : +slider.value); });
      box.append(slider);
    }
    num.name = p.name;
    box.append(num);
  } else if (p.type === 'enum') {
    const sel = document.createElement('select');
    sel.name = p.name;
    for (const v of p.values) sel.add(new Option(v, v));
    sel.value = enumName(p, current);
    sel.addEventListener('change', () => set(sel.value));
    box.append(sel);
  } else if (p.type === 'bool') {
    const cb = document.createElement('input');
    cb.type = 'checkbox';
    cb.name = p.name;
    cb.checked = !!current;
    cb.addEventListener('change', () => set(cb.checked));
    box.append(cb);
  } else if (p.type === 'RGB' || p.type === 'vector' || p.type === 'point') {
    const value = Array.isArray(current) ? current.slice() : [0, 0, 0];
    const nums = [];
    let picker = null;
    if (p.type === 'RGB') {
      picker = document.createElement('input');
      picker.type = 'color';
      picker.name = p.name;
      picker.value = toHex(value);
      picker.addEventListener('input', () => {
        const c = fromHex(picker.value);
        c.forEach((x, k) => { value[k] = +x.toFixed(4); nums[k].value = value[k]; });
        set(value.slice());
      });
      box.append(picker);
    }
    for (let k = 0; k < 3; ++k) {
      const el = number(value[k], 0.01, (v) => { value[k] = v; if (picker) picker.value = toHex(value); set(value.slice()); });
      nums.push(el);
      box.append(el);
    }
  } else if (p.type === 'string') {
    const el = document.createElement('input');
    el.type = 'text';
    el.name = p.name;
    el.value = current;
    if (p.widget === 'file') el.setAttribute('list', 'files');
    el.addEventListener('change', () => set(el.value));
    box.append(el);
  } else {
    // matrices and arrays: their JSON
    const el = document.createElement('textarea');
    el.name = p.name;
    el.rows = 2;
    el.value = JSON.stringify(current);
    el.addEventListener('change', () => {
      try { set(JSON.parse(el.value)); el.classList.remove('error'); } catch (e) { el.classList.add('error'); }
    });
    box.append(el);
  }
  return box;
}

function refreshInspector() {
  const node = selected();
  const box = $('inspector');
  if (!node || !node.qdType) {
    if (box.dataset.node) { box.dataset.node = ''; box.innerHTML = '<p class="hint">Select a node to edit its parameters.</p>'; }
    return;
  }
  const key = node.id + ':' + JSON.stringify(studio.error) + ':' + (node.inputs || []).map((i) => i.link).join(',');
  if (box.dataset.node === key) return;
  box.dataset.node = key;
  const t = studio.types[node.qdType];
  box.innerHTML = '';
  const h = document.createElement('h2');
  const name = document.createElement('input');
  name.value = node.properties.name;
  name.title = 'The node name (unique in the network)';
  name.addEventListener('change', () => {
    const v = name.value.trim();
    if (!v || qdNodes().some((m) => m !== node && m.properties.name === v)) { name.value = node.properties.name; return; }
    const th = studio.thumbs[node.properties.name];
    delete studio.thumbs[node.properties.name];
    node.properties.name = v;
    if (th) studio.thumbs[v] = th;
    changed();
  });
  h.append(name);
  box.append(h);
  const type = document.createElement('div');
  type.className = 'type';
  type.textContent = `${t.name} (${t.group || 'node'}, ${t.output} output)`;
  type.title = t.description || '';
  box.append(type);
  const err = studio.error && studio.error.node === node.properties.name ? studio.error : null;
  if (err && !err.param) {
    const e = document.createElement('div');
    e.className = 'error node-error';
    e.textContent = err.error;
    box.append(e);
  }
  for (const p of t.params) {
    const row = document.createElement('div');
    row.className = 'row';
    row.dataset.param = p.name;
    const label = document.createElement('label');
    label.textContent = p.name;
    const notes = [p.description || ''];
    const r = paramRange(p);
    if (r) notes.push(`range ${r[0]} to ${r[1]}`);
    notes.push(`${p.type}, default ${JSON.stringify(p.default)}`);
    label.title = notes.filter(Boolean).join('\n');
    row.append(label);
    const input = (node.inputs || []).find((i) => i.name === p.name);
    const src = input && input.link != null ? linkSource(input.link) : null;
    if (src) {
      const l = document.createElement('span');
      l.className = 'linked';
      l.textContent = `linked from ${src.target}`;
      row.append(l);
    } else {
      row.append(widget(node, p));
    }
    if (err && err.param === p.name) {
      const e = document.createElement('div');
      e.className = 'error';
      e.textContent = err.error;
      row.append(e);
    }
    box.append(row);
  }
}

// ---- files ---------------------------------------------------------------

async function refreshFiles() {
  const r = await api('/api/files');
  if (r.status !== 200) return;
  for (const [id, list] of [['networks', r.body.networks], ['files', r.body.files]]) {
    const dl = $(id);
    dl.innerHTML = '';
    for (const f of list) dl.append(new Option(f));
  }
}

async function saveFile() {
  const path = $('path').value.trim();
  const doc = networkDocument();
  const r = await api('/api/file', { path, network: doc.network });
  if (r.status === 200) {
    say(`saved ${path}`, 'ok');
    refreshFiles();
  } else {
    showError(r.body);
  }
  return r.status;
}

async function openFile() {
  const path = $('path').value.trim();
  const r = await api('/api/file?path=' + encodeURIComponent(path));
  if (r.status !== 200) { showError(r.body); return r.status; }
  loadNetwork(r.body.network);
  say(`opened ${path}`, 'ok');
  return r.status;
}

// Replaces the graph with a network document, laid out by link depth.
function loadNetwork(doc) {
  studio.loading = true;
  try {
    studio.graph.clear();
    studio.thumbs = {};
    addPreviewNode();
    const byName = {};
    for (const n of doc.nodes) {
      const node = LiteGraph.createNode('qd/' + n.type);
      if (!node) throw new Error(`unknown node type ${n.type}`);
      node.properties.name = n.name;
      const t = studio.types[n.type];
      for (const [k, v] of Object.entries(n.params || {})) {
        if (v && typeof v === 'object' && !Array.isArray(v)) continue;
        const p = t.params.find((q) => q.name === k);
        node.properties.params[k] = p && p.type === 'enum' ? enumName(p, v) : v;
      }
      studio.graph.add(node);
      byName[n.name] = node;
    }
    const sourceOf = (target) => {
      if (byName[target]) return [byName[target], 0];
      const dot = target.lastIndexOf('.');
      const src = byName[target.slice(0, dot)];
      return src ? [src, src.findOutputSlot(target.slice(dot + 1))] : [null, -1];
    };
    const depth = {};
    for (const n of doc.nodes) {
      for (const [k, v] of Object.entries(n.params || {})) {
        if (!v || typeof v !== 'object' || Array.isArray(v)) continue;
        const [src, slot] = sourceOf(v.link);
        const dst = byName[n.name];
        if (src && slot >= 0) src.connect(slot, dst, dst.findInputSlot(k));
      }
    }
    if (doc.root && byName[doc.root]) {
      const root = byName[doc.root];
      const t = studio.types[root.qdType];
      root.connect(0, studio.previewNode, t.group === 'shader' ? 1 : 0);
    }
    // Columns by the longest path to the preview, right to left.
    const consumers = (node) => (node.outputs || []).flatMap((o) => (o.links || []).map((l) => studio.graph.getNodeById(studio.graph.links[l].target_id)));
    const depthOf = (node, seen = new Set()) => {
      if (depth[node.id] !== undefined) return depth[node.id];
      if (seen.has(node.id)) return 0;
      seen.add(node.id);
      const cs = consumers(node).filter((c) => c && c.qdType);
      const d = cs.length ? 1 + Math.max(...cs.map((c) => depthOf(c, seen))) : 0;
      depth[node.id] = d;
      return d;
    };
    const columns = {};
    for (const node of qdNodes()) (columns[depthOf(node)] ||= []).push(node);
    const px = studio.previewNode.pos[0];
    for (const [d, list] of Object.entries(columns)) {
      let y = 40;
      for (const node of list) {
        node.pos = [px - 260 * (+d + 1), y];
        y += node.size[1] + 50;
      }
    }
  } finally {
    studio.loading = false;
  }
  studio.canvas.deselectAllNodes();
  changed();
}

// ---- palette and set-up --------------------------------------------------

function addNode(type, pos) {
  const node = LiteGraph.createNode('qd/' + type);
  const c = studio.canvas;
  const count = qdNodes().length;
  node.pos = pos || c.convertCanvasToOffset([60 + 30 * (count % 8), 40 + 30 * (count % 8)]);
  studio.graph.add(node);
  c.selectNode(node);
  refreshInspector();
  return node;
}

function buildPalette() {
  const groups = {};
  for (const t of Object.values(studio.types)) (groups[t.group || 'other'] ||= []).push(t);
  const box = $('types');
  box.innerHTML = '';
  for (const g of Object.keys(groups).sort()) {
    const d = document.createElement('details');
    d.open = true;
    d.dataset.group = g;
    const s = document.createElement('summary');
    s.textContent = g;
    d.append(s);
    for (const t of groups[g].sort((a, b) => a.name.localeCompare(b.name))) {
      const b = document.createElement('button');
      b.textContent = t.name;
      b.title = t.description || '';
      b.dataset.type = t.name;
      b.addEventListener('click', () => addNode(t.name));
      d.append(b);
    }
    box.append(d);
  }
  $('search').addEventListener('input', () => {
    const q = $('search').value.toLowerCase();
    for (const d of box.querySelectorAll('details')) {
      let any = false;
      for (const b of d.querySelectorAll('button')) {
        const t = studio.types[b.dataset.type];
        const hit = !q || t.name.toLowerCase().includes(q) || (t.description || '').toLowerCase().includes(q) ||
          (t.group || '').includes(q);
        b.hidden = !hit;
        any = any || hit;
      }
      d.hidden = !any;
    }
  });
}

function addPreviewNode() {
  const node = LiteGraph.createNode('studio/preview');
  const c = studio.canvas;
  const w = c.canvas.width;
  node.pos = c.convertCanvasToOffset([Math.max(420, w - 220), 60]);
  studio.graph.add(node);
  studio.previewNode = node;
}

function resize() {
  const box = $('editor');
  studio.canvas.resize(box.clientWidth, box.clientHeight);
}

// Where a node's slot is on the page (client pixels), for tests and tools.
studio.slotPosition = (node, isInput, slot) => {
  const p = node.getConnectionPos(isInput, slot);
  const c = studio.canvas.convertOffsetToCanvas(p);
  const r = studio.canvas.canvas.getBoundingClientRect();
  return [r.left + c[0], r.top + c[1]];
};
studio.findNode = (name) => qdNodes().find((n) => n.properties.name === name);
studio.addNode = addNode;
studio.open = openFile;
studio.save = saveFile;
studio.networkDocument = networkDocument;
studio.settled = () => !studio.dirty && !studio.inflight && studio.finalVersion === studio.version && studio.version > 0;

async function start() {
  const r = await api('/api/nodes');
  for (const t of r.body.nodes) studio.types[t.name] = t;
  LiteGraph.clearRegisteredTypes();
  for (const t of Object.values(studio.types)) LiteGraph.registerNodeType('qd/' + t.name, makeNodeClass(t));
  LiteGraph.registerNodeType('studio/preview', PreviewNode);
  studio.graph = new LGraph();
  studio.canvas = new LGraphCanvas($('graph'), studio.graph);
  studio.canvas.show_info = false;
  studio.canvas.onNodeSelected = refreshInspector;
  studio.canvas.onNodeDeselected = refreshInspector;
  studio.graph.onNodeAdded = changed;
  studio.graph.onNodeRemoved = changed;
  resize();
  window.addEventListener('resize', resize);
  addPreviewNode();
  studio.graph.start();
  buildPalette();
  $('open').addEventListener('click', openFile);
  $('save').addEventListener('click', saveFile);
  listen();
  refreshFiles();
  studio.ready = true;
  changed();
}

start();
