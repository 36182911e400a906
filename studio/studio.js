// qdstudio's page: a node editor (litegraph, through its public interface)
// over the server's node tables, with undo, clipboard, shortcuts and an
// automatic layout; the live preview from the server's event stream, on a
// stage of the user's choosing or the scene being edited; node thumbnails;
// networks and scenes opened and saved in the served folder, with saves
// that never overwrite a file changed since it was opened.
import { History } from './history.js';
import { layeredLayout } from './layout.js';
import { PREVIEW_INPUTS, enumName, fragmentOf, networkOf, same, stateOfNetwork, uniqueName, withFragment }
  from './document.js';

const studio = {
  types: {},            // node type name -> its table entry (as qdinfo --json)
  graph: null,
  canvas: null,
  previewNode: null,    // null in a scene
  client: randomId(),   // this page's preview session on the server
  history: new History(200),
  order: [],            // node ids in network order
  doc: { path: '', kind: 'network', version: null, objects: [] },
  stage: { shape: 'sphere', mesh: '', environment: '', view: '', exposure: 0 },
  info: null,
  version: 0,           // the version the server gave the last network sent
  finalVersion: 0,      // the version of the last final frame shown
  lastFrame: null,      // the last frame event shown
  thumbs: {},           // node name -> {id, image}; the server sends a node's when it changes
  sent: '',             // the last preview request sent
  inflight: false,
  applying: false,      // the graph is being set to a state: no commits
  revision: 0,          // bumped whenever the graph is set to a state
  error: null,          // {error, node, param} of the last refusal
  pointer: null,        // the pointer in graph coordinates, over the editor
  openGroups: new Map(),  // "type/group" -> open in the inspector
  files: { networks: [], files: [], versions: {} },
  dismissed: '',        // the on-disk version whose change the user chose to ignore
};
window.studio = studio;

const $ = (id) => document.getElementById(id);
const COMPONENTS = { RGB: ['r', 'g', 'b'], vector: ['x', 'y', 'z'] };
const LINKABLE = { float: 'float', int: 'float', enum: 'float', bool: 'float', RGB: 'float,rgb,vector',
  vector: 'float,rgb,vector', point: 'float,rgb,vector' };
const THUMB = 64;
const LINE = 14;          // a compact value's line on a node
const MAX_LINES = 6;
const TITLE = () => LiteGraph.NODE_TITLE_HEIGHT;

function randomId() {
  const bytes = new Uint8Array(9);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(36).padStart(2, '0')).join('');
}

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

function paramRange(p) {
  const lo = p.softMin ?? p.min, hi = p.softMax ?? p.max;
  return lo !== undefined && hi !== undefined ? [lo, hi] : null;
}

// ---- nodes on the canvas --------------------------------------------------

function outputSlotType(t) { return t.output === 'RGB' ? 'rgb' : t.output; }

function nodeById(id) { return studio.graph.getNodeById(id); }
function qdNodes() { return studio.order.map(nodeById).filter((n) => n && n.qdType); }
function findNode(name) { return qdNodes().find((n) => n.properties.name === name); }

// A parameter's value for display on the node: "3", "0.25", "0.1 0.2 0.3".
function shortValue(v) {
  const num = (x) => (typeof x === 'number' ? String(+x.toPrecision(3)) : String(x));
  if (Array.isArray(v)) return v.length > 4 ? `[${v.length}]` : v.map((x) => (Array.isArray(x) ? '…' : num(x))).join(' ');
  if (typeof v === 'boolean') return v ? 'on' : 'off';
  const s = num(v);
  return s.length > 18 ? s.slice(0, 17) + '…' : s;
}

// The parameters shown on the node as compact values: set away from their
// default, not linked, without a socket.
function compactValues(node) {
  const t = studio.types[node.qdType];
  const linked = new Set((node.inputs || []).filter((i) => i.link != null).map((i) => i.name));
  const out = [];
  for (const p of t.params) {
    const v = node.properties.params[p.name];
    if (v === undefined || same(v, p.default) || linked.has(p.name)) continue;
    out.push({ p, v });
  }
  return out;
}

function shadedObjects(node) {
  return studio.doc.kind === 'scene' ? studio.doc.objects.filter((o) => o.shader === node.properties.name).map((o) => o.name) : [];
}

function bodyLines(node) {
  const values = compactValues(node).length;
  return Math.min(values, MAX_LINES + 1) + (shadedObjects(node).length ? 1 : 0);
}

function makeNodeClass(t) {
  function QdNode() {
    this.properties = { name: '', params: {}, sockets: [] };
    this.qdType = t.name;
    this.revealed = null;  // the link type whose sockets a drag shows
    this.addOutput('out', outputSlotType(t));
    for (const c of COMPONENTS[t.output] || []) this.addOutput(c, 'float');
    this.size = this.computeSize();
  }
  QdNode.title = t.name;
  QdNode.desc = t.description || '';
  QdNode.prototype.computeSize = function () {
    const s = LGraphNode.prototype.computeSize.call(this);
    const lines = bodyLines(this);
    s[0] = Math.max(s[0], 200);
    s[1] += (lines ? lines * LINE + 6 : 0) + THUMB + 10;
    return s;
  };
  QdNode.prototype.getTitle = function () { return `${this.properties.name}  ·  ${t.name}`; };
  QdNode.prototype.onAdded = function () {
    const others = new Set(qdNodes().filter((n) => n !== this).map((n) => n.properties.name));
    if (!this.properties.name || others.has(this.properties.name)) this.properties.name = uniqueName(t.name, others);
  };
  QdNode.prototype.onConnectionsChange = () => scheduleCommit();
  QdNode.prototype.onDrawBackground = function (ctx) {
    if (this.flags.collapsed) return;
    const th = studio.thumbs[this.properties.name];
    const x = (this.size[0] - THUMB) / 2, y = this.size[1] - THUMB - 6;
    ctx.fillStyle = '#101114';
    ctx.fillRect(x, y, THUMB, THUMB);
    if (th && th.image && th.image.complete && th.image.naturalWidth) ctx.drawImage(th.image, x, y, THUMB, THUMB);
  };
  QdNode.prototype.onDrawForeground = function (ctx) {
    if (this.flags.collapsed) return;
    const rows = Math.max((this.inputs || []).length, (this.outputs || []).length, 1);
    let y = rows * LiteGraph.NODE_SLOT_HEIGHT + 12;
    ctx.font = '11px sans-serif';
    ctx.textAlign = 'left';
    const shades = shadedObjects(this);
    if (shades.length) {
      ctx.fillStyle = '#8fd1c0';
      ctx.fillText(`shades ${shades.join(', ')}`.slice(0, 34), 8, y);
      y += LINE;
    }
    const values = compactValues(this);
    values.slice(0, values.length > MAX_LINES + 1 ? MAX_LINES : MAX_LINES + 1).forEach(({ p, v }) => {
      ctx.fillStyle = '#9aa3b2';
      ctx.fillText(p.name.length > 16 ? p.name.slice(0, 15) + '…' : p.name, 8, y);
      ctx.fillStyle = '#dfe3ea';
      if (p.type === 'RGB' && Array.isArray(v)) {
        ctx.fillStyle = toHex(v);
        ctx.fillRect(this.size[0] - 30, y - 9, 22, 10);
      } else {
        ctx.textAlign = 'right';
        ctx.fillText(shortValue(p.type === 'enum' ? enumName(p, v) : v), this.size[0] - 8, y);
        ctx.textAlign = 'left';
      }
      y += LINE;
    });
    if (values.length > MAX_LINES + 1) {
      ctx.fillStyle = '#7d8594';
      ctx.fillText(`+${values.length - MAX_LINES} more`, 8, y);
    }
    if (this.error) {
      ctx.fillStyle = '#ff7b6b';
      ctx.font = '12px sans-serif';
      ctx.fillText(this.error.length > 70 ? this.error.slice(0, 67) + '...' : this.error, 0, this.size[1] + 16);
    }
  };
  QdNode.prototype.getMenuOptions = function () {
    return [
      { content: 'Duplicate (Ctrl+D)', callback: () => { select([this]); duplicate(); } },
      { content: 'Copy (Ctrl+C)', callback: () => { select([this]); copy(); } },
      { content: 'Frame (F)', callback: () => frame([this]) },
      null,
      { content: 'Delete (Del)', callback: () => { select([this]); deleteSelection(); } },
    ];
  };
  QdNode.prototype.getSlotMenuOptions = function (slot) {
    if (!slot.input) return [];
    const name = slot.input.name, node = this;
    const items = [];
    if (slot.input.link != null) items.push({ content: 'Unlink', callback: () => unlink(node, name) });
    if (node.properties.sockets.includes(name)) items.push({ content: 'Hide socket', callback: () => toggleSocket(node, name) });
    return items;
  };
  return QdNode;
}

function PreviewNode() {
  for (const name of PREVIEW_INPUTS) this.addInput(name, 'float,rgb,vector');
  this.properties = {};
  this.size = [170, 70];
  this.color = '#355';
}
PreviewNode.title = 'Preview';
PreviewNode.desc = 'The preview scene: its surface colour, or its shader';
PreviewNode.prototype.onConnectionsChange = () => scheduleCommit();
PreviewNode.prototype.getMenuOptions = () => [{ content: 'Frame all (F)', callback: () => frame() }];

// ---- sockets --------------------------------------------------------------

// The parameters a node shows as sockets, in table order: those linked, those
// the user asked for, and while a link is dragged over it, every one the
// link could go into.
function wantedSockets(node) {
  const t = studio.types[node.qdType];
  const linked = new Set((node.inputs || []).filter((i) => i.link != null).map((i) => i.name));
  const asked = new Set(node.properties.sockets);
  return t.params.filter((p) => LINKABLE[p.type] && (linked.has(p.name) || asked.has(p.name) ||
    (node.revealed && LiteGraph.isValidConnection(node.revealed, LINKABLE[p.type])))).map((p) => p.name);
}

// Rebuilds a node's inputs as `names`, keeping the links of those it keeps.
function setInputs(node, names) {
  const current = (node.inputs || []).map((i) => i.name);
  if (same(current, names)) return;
  const t = studio.types[node.qdType];
  const kept = [];
  const wasApplying = studio.applying;
  studio.applying = true;
  try {
    for (let k = (node.inputs || []).length - 1; k >= 0; --k) {
      const input = node.inputs[k];
      if (input.link != null) {
        const link = studio.graph.links[input.link];
        if (link && names.includes(input.name)) kept.push({ name: input.name, from: link.origin_id, slot: link.origin_slot });
        node.disconnectInput(k);
      }
      node.removeInput(k);
    }
    for (const name of names) node.addInput(name, LINKABLE[t.params.find((p) => p.name === name).type]);
    for (const k of kept) {
      const from = nodeById(k.from);
      if (from) from.connect(k.slot, node, node.findInputSlot(k.name));
    }
  } finally {
    studio.applying = wasApplying;
  }
  fitNode(node);
}

function syncSockets(node) { setInputs(node, wantedSockets(node)); }

function fitNode(node) {
  const s = node.computeSize();
  node.setSize([Math.max(s[0], 200), s[1]]);
}

function toggleSocket(node, name) {
  const s = node.properties.sockets;
  node.properties.sockets = s.includes(name) ? s.filter((x) => x !== name) : [...s, name];
  syncSockets(node);
  commit();
  refreshInspector(true);
}

function unlink(node, name) {
  const k = node.findInputSlot(name);
  if (k >= 0) node.disconnectInput(k);
  syncSockets(node);
  commit();
  refreshInspector(true);
}

// While a link is dragged from an output, the node under the pointer shows
// every parameter the link could go into.
let revealedNode = null;
function reveal(node) {
  if (revealedNode === node) return;
  if (revealedNode) {
    revealedNode.revealed = null;
    syncSockets(revealedNode);
  }
  revealedNode = node;
  if (node) {
    node.revealed = studio.canvas.connecting_output.type;
    syncSockets(node);
  }
  studio.canvas.setDirty(true, true);
}

// ---- the editor state -----------------------------------------------------

function capture() {
  const nodes = [], links = [];
  const slotName = (node, k) => node.outputs[k].name;
  for (const n of qdNodes()) {
    nodes.push({ id: n.id, name: n.properties.name, type: n.qdType, params: n.properties.params,
      pos: [Math.round(n.pos[0]), Math.round(n.pos[1])], sockets: studio.types[n.qdType].params
        .map((p) => p.name).filter((p) => n.properties.sockets.includes(p)) });
  }
  for (const n of [...qdNodes(), studio.previewNode].filter(Boolean)) {
    for (const input of n.inputs || []) {
      if (input.link == null) continue;
      const link = studio.graph.links[input.link];
      const from = link && nodeById(link.origin_id);
      if (from && from.qdType) links.push({ from: from.id, out: slotName(from, link.origin_slot), to: n.id, input: input.name });
    }
  }
  const pv = studio.previewNode;
  return JSON.parse(JSON.stringify({ nodes, links,
    preview: pv ? { id: pv.id, pos: [Math.round(pv.pos[0]), Math.round(pv.pos[1])] } : null }));
}

// Sets the graph to a state: nodes removed, added and updated, links made
// and cut, with no commit on the way.
function apply(state) {
  studio.applying = true;
  try {
    const wanted = new Set(state.nodes.map((n) => n.id));
    for (const node of qdNodes()) if (!wanted.has(node.id)) studio.graph.remove(node);
    if (state.preview && !studio.previewNode) addPreviewNode(state.preview.id);
    if (!state.preview && studio.previewNode) {
      studio.graph.remove(studio.previewNode);
      studio.previewNode = null;
    }
    if (state.preview) studio.previewNode.pos = [...state.preview.pos];
    const incoming = new Map();
    for (const l of state.links) (incoming.get(l.to) || incoming.set(l.to, []).get(l.to)).push(l);
    for (const n of state.nodes) {
      let node = nodeById(n.id);
      if (!node) {
        node = LiteGraph.createNode('qd/' + n.type);
        node.id = n.id;
        node.properties.name = n.name;
        studio.graph.add(node, true);
      }
      node.properties.name = n.name;
      node.properties.params = JSON.parse(JSON.stringify(n.params));
      node.properties.sockets = [...n.sockets];
      if (n.pos) node.pos = [...n.pos];
      const into = (incoming.get(n.id) || []).map((l) => l.input);
      const names = studio.types[n.type].params.filter((p) => LINKABLE[p.type] &&
        (into.includes(p.name) || n.sockets.includes(p.name))).map((p) => p.name);
      setInputs(node, names);
    }
    studio.order = state.nodes.map((n) => n.id);
    // Links: cut the ones the state lacks, make the ones it has.
    const targets = [...qdNodes(), studio.previewNode].filter(Boolean);
    for (const node of targets) {
      const want = new Map((incoming.get(node.id) || []).map((l) => [l.input, l]));
      (node.inputs || []).forEach((input, k) => {
        const w = want.get(input.name);
        const link = input.link != null ? studio.graph.links[input.link] : null;
        const from = link && nodeById(link.origin_id);
        const ok = w && from && from.id === w.from && from.outputs[link.origin_slot].name === w.out;
        if (link && !ok) node.disconnectInput(k);
        if (w && !ok) {
          const src = nodeById(w.from);
          if (src) src.connect(src.findOutputSlot(w.out), node, k);
        }
      });
    }
    for (const node of qdNodes()) fitNode(node);
  } finally {
    studio.applying = false;
  }
  studio.revision++;
  studio.canvas.setDirty(true, true);
}

// ---- history --------------------------------------------------------------

// Changes litegraph made (a link dropped, a node dragged, a node removed)
// are recorded on the next turn, after it has finished with the event, or
// before anything else is done, whichever comes first: each stays a step
// of its own however busy the page is.
let pendingCommit = null;
function scheduleCommit() {
  if (studio.applying || pendingCommit) return;
  pendingCommit = setTimeout(flushCommit, 0);
}

function flushCommit() {
  if (!pendingCommit) return;
  clearTimeout(pendingCommit);
  pendingCommit = null;
  if (revealedNode && !studio.canvas.connecting_node) reveal(null);
  commit();
}

// Records the graph as it is now (one undo step, or part of the gesture
// `key` names) and sends the preview when the network changed. While a
// pointer is down on the canvas nothing is recorded but keyed steps: the
// drag is recorded whole when it lifts.
let pointerOnCanvas = false;
function commit(key = null) {
  flushCommit();
  if (studio.applying || !studio.ready || (pointerOnCanvas && !key)) return;
  const text = JSON.stringify(capture());
  if (studio.history.record(text, key)) refreshInspector();
  schedulePreview();
  updateTitle();
}

function restore(text) {
  if (text === null) return false;
  const keep = Object.keys(studio.canvas.selected_nodes || {}).map(Number);
  apply(JSON.parse(text));
  studio.canvas.deselectAllNodes();
  const still = keep.map(nodeById).filter(Boolean);
  if (still.length) studio.canvas.selectNodes(still);
  refreshInspector(true);
  schedulePreview();
  updateTitle();
  return true;
}

function undo() { flushCommit(); return restore(studio.history.undo()); }
function redo() { flushCommit(); return restore(studio.history.redo()); }

// ---- the preview ----------------------------------------------------------

function previewRequest() {
  const { network, wiring } = networkOf(capture(), studio.types);
  const body = { client: studio.client, network };
  const stage = { exposure: studio.stage.exposure };
  if (studio.doc.kind === 'scene') {
    body.scene = studio.doc.path;
    body.network = { nodes: network.nodes };
  } else {
    body.wiring = wiring;
    stage.shape = studio.stage.shape;
    if (studio.stage.shape === 'mesh') stage.mesh = studio.stage.mesh;
    if (studio.stage.environment) stage.environment = studio.stage.environment;
    if (studio.stage.view) stage.view = studio.stage.view;
  }
  body.stage = stage;
  return body;
}

let previewTimer = null;
function schedulePreview() {
  if (previewTimer) return;
  previewTimer = setTimeout(() => { previewTimer = null; sendPreview(); }, 0);
}

// Sends the network for the preview when it changed; one request at a
// time, the latest wins.
async function sendPreview() {
  if (studio.inflight || !studio.ready) return;
  const body = previewRequest();
  const text = JSON.stringify(body);
  if (text === studio.sent) return;
  studio.sent = text;
  studio.inflight = true;
  try {
    const r = await api('/api/preview', body);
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
  if (JSON.stringify(previewRequest()) !== studio.sent) sendPreview();
}

// Shows a refusal beside the node and parameter it names.
function showError(err) {
  studio.error = err;
  for (const n of qdNodes()) n.error = null;
  if (err) {
    say(err.error, 'error');
    const n = err.node && findNode(err.node);
    if (n) n.error = err.param ? `${err.param}: ${err.error}` : err.error;
  } else if ($('message').className === 'error') {
    say('');
  }
  studio.canvas.setDirty(true, true);
  refreshInspector();
}

function imageUrl(id) { return `/api/image/${id}.png?client=${studio.client}`; }

function listen() {
  const events = new EventSource(`/api/events?client=${studio.client}`);
  events.addEventListener('frame', (e) => {
    const d = JSON.parse(e.data);
    if (d.version < studio.version) return;
    $('preview').src = imageUrl(d.id);
    studio.lastFrame = d;
    if (d.final) studio.finalVersion = d.version;
    const samples = `${d.adaptive ? 'up to ' : ''}${d.samples} sample${d.samples === 1 ? '' : 's'}/px`;
    $('preview-status').textContent = `${d.width}×${d.height} · ${samples} · ${Math.round(d.ms)} ms · ${d.final ? 'final' : 'refining…'}`;
  });
  events.addEventListener('thumb', (e) => {
    const d = JSON.parse(e.data);
    if (!d.id) return;
    const image = new Image();
    image.onload = () => studio.canvas.setDirty(true, true);
    image.src = imageUrl(d.id);
    studio.thumbs[d.node] = { id: d.id, image };
  });
  events.addEventListener('problem', (e) => {
    const d = JSON.parse(e.data);
    if (d.version >= studio.version) showError(d);
  });
  events.addEventListener('files', (e) => {
    const d = JSON.parse(e.data);
    refreshFiles(d.client === studio.client ? d : null);
  });
}

let stageFiles = null;
function buildStage() {
  const shape = $('shape'), env = $('environment'), view = $('view');
  const meshes = studio.files.files.filter((f) => f.endsWith('.obj'));
  const maps = studio.files.files.filter((f) => /\.(hdr|exr)$/i.test(f));
  const listed = JSON.stringify([meshes, maps]);
  if (listed === stageFiles) return;
  stageFiles = listed;
  const keepShape = studio.stage.shape === 'mesh' ? 'mesh:' + studio.stage.mesh : studio.stage.shape;
  shape.innerHTML = '';
  for (const [v, label] of [['sphere', 'sphere'], ['card', 'flat card'], ['cube', 'cube']]) shape.add(new Option(label, v));
  for (const m of meshes) shape.add(new Option(m, 'mesh:' + m));
  shape.value = [...shape.options].some((o) => o.value === keepShape) ? keepShape : 'sphere';
  env.innerHTML = '';
  env.add(new Option('the scene\'s (constant)', ''));
  for (const m of maps) env.add(new Option(m, m));
  env.value = [...env.options].some((o) => o.value === studio.stage.environment) ? studio.stage.environment : '';
  if (studio.info && !view.options.length) {
    for (const v of studio.info.views) view.add(new Option(v, v));
    view.value = studio.info.view;
  }
  readStage();
}

function readStage() {
  const shape = $('shape').value;
  studio.stage.shape = shape.startsWith('mesh:') ? 'mesh' : shape;
  studio.stage.mesh = shape.startsWith('mesh:') ? shape.slice(5) : '';
  studio.stage.environment = $('environment').value;
  studio.stage.view = studio.info && $('view').value !== studio.info.view ? $('view').value : '';
  studio.stage.exposure = +$('exposure').value;
  $('exposure-value').textContent = `${studio.stage.exposure > 0 ? '+' : ''}${studio.stage.exposure} stops`;
  document.body.classList.toggle('scene-mode', studio.doc.kind === 'scene');
  schedulePreview();
}

// ---- the inspector --------------------------------------------------------

function selectedNodes() { return Object.values(studio.canvas.selected_nodes || {}); }

function selected() {
  const sel = selectedNodes();
  return sel.length === 1 ? sel[0] : null;
}

function setParam(node, p, value) {
  if (value === undefined || same(value, p.default)) delete node.properties.params[p.name];
  else node.properties.params[p.name] = value;
  fitNode(node);
  studio.canvas.setDirty(true, true);
  commit(`value:${node.id}:${p.name}`);
}

// The end of a gesture on a widget: the next edit is an undo step of its own.
function endGesture() { studio.history.endGesture(); }

function number(value, step, onInput) {
  const el = document.createElement('input');
  el.type = 'number';
  el.step = step;
  el.value = value;
  el.addEventListener('input', () => { if (el.value !== '' && !isNaN(+el.value)) onInput(+el.value); });
  el.addEventListener('change', endGesture);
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
    let slider = null;
    const num = number(current, step, (v) => { if (slider) slider.value = v; set(p.type === 'int' ? Math.round(v) : v); });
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
      slider.addEventListener('change', endGesture);
      box.append(slider);
    }
    num.name = p.name;
    box.append(num);
  } else if (p.type === 'enum') {
    const sel = document.createElement('select');
    sel.name = p.name;
    for (const v of p.values) sel.add(new Option(v, v));
    sel.value = enumName(p, current);
    sel.addEventListener('change', () => { set(sel.value); endGesture(); });
    box.append(sel);
  } else if (p.type === 'bool') {
    const cb = document.createElement('input');
    cb.type = 'checkbox';
    cb.name = p.name;
    cb.checked = !!current;
    cb.addEventListener('change', () => { set(cb.checked); endGesture(); });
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
      picker.addEventListener('change', endGesture);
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
    el.addEventListener('change', () => { set(el.value); endGesture(); });
    box.append(el);
  } else {
    // matrices and arrays: their JSON
    const el = document.createElement('textarea');
    el.name = p.name;
    el.rows = 2;
    el.value = JSON.stringify(current);
    el.addEventListener('change', () => {
      try { set(JSON.parse(el.value)); el.classList.remove('error'); endGesture(); } catch (e) { el.classList.add('error'); }
    });
    box.append(el);
  }
  return box;
}

function paramRow(node, p, err) {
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
  const k = node.findInputSlot(p.name);
  const link = k >= 0 && node.inputs[k].link != null ? studio.graph.links[node.inputs[k].link] : null;
  const from = link && nodeById(link.origin_id);
  if (from) {
    const l = document.createElement('span');
    l.className = 'linked';
    const out = from.outputs[link.origin_slot].name;
    l.textContent = `linked from ${from.properties.name}${out === 'out' ? '' : '.' + out}`;
    row.append(l);
  } else {
    row.append(widget(node, p));
  }
  if (LINKABLE[p.type]) {
    const b = document.createElement('button');
    b.className = 'socket';
    if (from) {
      b.textContent = '✕';
      b.title = 'Unlink';
      b.addEventListener('click', () => unlink(node, p.name));
    } else {
      const shown = node.properties.sockets.includes(p.name);
      b.textContent = shown ? '◉' : '○';
      b.classList.toggle('on', shown);
      b.title = shown ? 'Hide the socket on the node' : 'Show a socket on the node to link into';
      b.addEventListener('click', () => toggleSocket(node, p.name));
    }
    row.append(b);
  }
  if (err && err.param === p.name) {
    const e = document.createElement('div');
    e.className = 'error';
    e.textContent = err.error;
    row.append(e);
  }
  return row;
}

function refreshInspector(force = false) {
  const node = selected();
  const box = $('inspector');
  if (!node || !node.qdType) {
    if (box.dataset.node !== '') {
      box.dataset.node = '';
      const count = selectedNodes().length;
      box.innerHTML = count > 1 ? `<p class="hint">${count} nodes selected.</p>` :
        '<p class="hint">Select a node to edit its parameters. Link a node into the Preview node\'s ' +
        '<em>surface colour</em> (or <em>shader</em>) to see it on the stage. Press <kbd>?</kbd> for the keys.</p>';
    }
    return;
  }
  const key = [node.id, studio.revision, JSON.stringify(studio.error), node.properties.name,
    (node.inputs || []).map((i) => `${i.name}:${i.link}`).join(','), node.properties.sockets.join(',')].join('|');
  if (!force && box.dataset.node === key) return;
  box.dataset.node = key;
  const t = studio.types[node.qdType];
  box.innerHTML = '';
  const h = document.createElement('h2');
  const name = document.createElement('input');
  name.value = node.properties.name;
  name.name = 'node-name';
  name.title = 'The node name (unique in the network)';
  name.addEventListener('change', () => {
    const v = name.value.trim();
    if (!v || qdNodes().some((m) => m !== node && m.properties.name === v)) {
      name.value = node.properties.name;
      say(v ? `another node is named '${v}'` : 'a node needs a name', 'error');
      return;
    }
    const th = studio.thumbs[node.properties.name];
    delete studio.thumbs[node.properties.name];
    node.properties.name = v;
    if (th) studio.thumbs[v] = th;
    commit();
    refreshInspector(true);
  });
  h.append(name);
  box.append(h);
  const type = document.createElement('div');
  type.className = 'type';
  type.textContent = `${t.name} (${t.group || 'node'}, ${t.output} output)`;
  type.title = t.description || '';
  box.append(type);
  const shades = shadedObjects(node);
  if (shades.length) {
    const s = document.createElement('div');
    s.className = 'hint';
    s.textContent = `Shades ${shades.join(', ')} (the scene's objects name it).`;
    box.append(s);
  }
  const err = studio.error && studio.error.node === node.properties.name ? studio.error : null;
  if (err && !err.param) {
    const e = document.createElement('div');
    e.className = 'error node-error';
    e.textContent = err.error;
    box.append(e);
  }
  // Parameters outside any group first, then one collapsible section per group.
  const groups = new Map([['', []]]);
  for (const p of t.params) (groups.get(p.group || '') || groups.set(p.group, []).get(p.group)).push(p);
  let first = true;
  for (const [group, params] of groups) {
    if (!params.length) continue;
    if (!group) {
      for (const p of params) box.append(paramRow(node, p, err));
      continue;
    }
    const d = document.createElement('details');
    d.dataset.group = group;
    const remembered = studio.openGroups.get(`${t.name}/${group}`);
    const busy = params.some((p) => node.properties.params[p.name] !== undefined || node.findInputSlot(p.name) >= 0 ||
      (err && err.param === p.name));
    d.open = remembered ?? (busy || (first && groups.get('').length === 0));
    first = false;
    d.addEventListener('toggle', () => studio.openGroups.set(`${t.name}/${group}`, d.open));
    const s = document.createElement('summary');
    s.textContent = group;
    d.append(s);
    for (const p of params) d.append(paramRow(node, p, err));
    box.append(d);
  }
}

// ---- adding nodes ---------------------------------------------------------

function addNode(type, pos) {
  const node = LiteGraph.createNode('qd/' + type);
  const count = qdNodes().length;
  node.pos = pos ? [...pos] : studio.canvas.convertCanvasToOffset([60 + 30 * (count % 8), 40 + 30 * (count % 8)]);
  studio.graph.add(node);
  fitNode(node);
  select([node]);
  commit();
  return node;
}

function matches(t, q) {
  return !q || t.name.toLowerCase().includes(q) || (t.description || '').toLowerCase().includes(q) || (t.group || '').includes(q);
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
        const hit = matches(studio.types[b.dataset.type], q);
        b.hidden = !hit;
        any = any || hit;
      }
      d.hidden = !any;
    }
  });
}

// The search box at the pointer (Tab or Space): Enter adds the chosen type there.
function openFinder() {
  const finder = $('finder');
  const at = studio.pointer || studio.canvas.convertCanvasToOffset([studio.canvas.canvas.width / 2, studio.canvas.canvas.height / 2]);
  const c = studio.canvas.convertOffsetToCanvas(at);
  const r = studio.canvas.canvas.getBoundingClientRect();
  finder.style.left = `${Math.min(r.left + c[0], window.innerWidth - 260)}px`;
  finder.style.top = `${Math.min(r.top + c[1], window.innerHeight - 300)}px`;
  finder.hidden = false;
  finder.dataset.at = JSON.stringify(at);
  const input = $('finder-input');
  input.value = '';
  fillFinder();
  input.focus();
}

function fillFinder() {
  const q = $('finder-input').value.toLowerCase();
  const list = $('finder-list');
  list.innerHTML = '';
  const hits = Object.values(studio.types).filter((t) => matches(t, q)).sort((a, b) => a.name.localeCompare(b.name));
  hits.slice(0, 40).forEach((t, k) => {
    const li = document.createElement('li');
    li.textContent = t.name;
    li.dataset.type = t.name;
    li.title = t.description || '';
    li.classList.toggle('chosen', k === 0);
    li.addEventListener('mousedown', (e) => { e.preventDefault(); chooseFinder(t.name); });
    list.append(li);
  });
}

function chooseFinder(type) {
  const at = JSON.parse($('finder').dataset.at);
  closeFinder();
  addNode(type, at);
}

function closeFinder() {
  $('finder').hidden = true;
  if (document.activeElement === $('finder-input')) $('finder-input').blur();
}

function finderKey(e) {
  const items = [...$('finder-list').children];
  const k = items.findIndex((li) => li.classList.contains('chosen'));
  if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
    e.preventDefault();
    const next = Math.max(0, Math.min(items.length - 1, k + (e.key === 'ArrowDown' ? 1 : -1)));
    items.forEach((li, j) => li.classList.toggle('chosen', j === next));
    if (items[next]) items[next].scrollIntoView({ block: 'nearest' });
  } else if (e.key === 'Enter') {
    e.preventDefault();
    if (items[k]) chooseFinder(items[k].dataset.type);
  } else if (e.key === 'Escape') {
    e.preventDefault();
    closeFinder();
  }
}

// ---- selection and the clipboard -----------------------------------------

function select(nodes, add = false) {
  if (!add) studio.canvas.deselectAllNodes();
  if (nodes.length) studio.canvas.selectNodes(nodes, true);
  refreshInspector();
}

function selectedIds() { return selectedNodes().filter((n) => n.qdType).map((n) => n.id); }

const CLIPBOARD = 'qdstudio.clipboard';
let pageClipboard = null;

function copy() {
  const ids = selectedIds();
  if (!ids.length) return false;
  const text = JSON.stringify(fragmentOf(capture(), ids));
  pageClipboard = text;
  try { localStorage.setItem(CLIPBOARD, text); } catch (e) { /* the page's own copy serves */ }
  say(`copied ${ids.length} node${ids.length === 1 ? '' : 's'}`, 'ok');
  return true;
}

function clipboardText() {
  try { return localStorage.getItem(CLIPBOARD) ?? pageClipboard; } catch (e) { return pageClipboard; }
}

function nextIdFrom(state) {
  let id = Math.max(studio.graph.last_node_id || 0, ...state.nodes.map((n) => n.id), state.preview ? state.preview.id : 0);
  return () => ++id;
}

// Adds a fragment to the graph as one undo step and selects its nodes.
function insert(fragment, where) {
  flushCommit();
  const state = capture();
  const known = { ...fragment, nodes: fragment.nodes.filter((n) => studio.types[n.type]) };
  if (!known.nodes.length) return [];
  const { state: next, ids } = withFragment(state, known, { ...where, nextId: nextIdFrom(state) });
  apply(next);
  select(ids.map(nodeById));
  commit();
  return ids;
}

function paste() {
  const text = clipboardText();
  if (!text) return [];
  let fragment;
  try { fragment = JSON.parse(text); } catch (e) { return []; }
  if (!fragment || !Array.isArray(fragment.nodes) || !Array.isArray(fragment.links)) return [];
  return insert(fragment, studio.pointer ? { at: studio.pointer } : { offset: [40, 40] });
}

function duplicate() {
  const ids = selectedIds();
  return ids.length ? insert(fragmentOf(capture(), ids), { offset: [40, 40] }) : [];
}

function deleteSelection() {
  flushCommit();
  const nodes = selectedNodes().filter((n) => n.qdType);
  if (!nodes.length) return;
  studio.applying = true;
  try {
    for (const n of nodes) studio.graph.remove(n);
  } finally {
    studio.applying = false;
  }
  for (const n of qdNodes()) syncSockets(n);
  commit();
  refreshInspector(true);
}

function cut() { if (copy()) deleteSelection(); }

// A box dragged on the empty canvas selects the nodes it touches (with
// Shift, adds them to the selection).
function boxSelect(e) {
  const c = studio.canvas;
  const start = [e.clientX, e.clientY];
  const additive = e.shiftKey;
  const box = $('box');
  const editor = $('editor').getBoundingClientRect();
  let moved = false;
  const move = (m) => {
    const x0 = Math.min(start[0], m.clientX), y0 = Math.min(start[1], m.clientY);
    const w = Math.abs(m.clientX - start[0]), h = Math.abs(m.clientY - start[1]);
    moved = moved || w > 3 || h > 3;
    Object.assign(box.style, { left: `${x0 - editor.left}px`, top: `${y0 - editor.top}px`, width: `${w}px`, height: `${h}px` });
    box.hidden = !moved;
  };
  const up = (u) => {
    window.removeEventListener('pointermove', move, true);
    window.removeEventListener('pointerup', up, true);
    box.hidden = true;
    if (!moved) {
      if (!additive) select([]);
      return;
    }
    const r = c.canvas.getBoundingClientRect();
    const a = c.convertCanvasToOffset([Math.min(start[0], u.clientX) - r.left, Math.min(start[1], u.clientY) - r.top]);
    const b = c.convertCanvasToOffset([Math.max(start[0], u.clientX) - r.left, Math.max(start[1], u.clientY) - r.top]);
    const hit = [...qdNodes(), studio.previewNode].filter(Boolean).filter((n) => {
      const [x, y, w, h] = n.getBounding();
      return x < b[0] && x + w > a[0] && y < b[1] && y + h > a[1];
    });
    select(hit, additive);
  };
  window.addEventListener('pointermove', move, true);
  window.addEventListener('pointerup', up, true);
}

// ---- layout and view ------------------------------------------------------

// Lays the graph out in columns towards its outputs (the Preview node, or in
// a scene the nodes its objects use), then frames it.
function autoLayout() {
  flushCommit();
  const state = capture();
  const boxes = [...qdNodes(), studio.previewNode].filter(Boolean).map((n) => ({
    id: n.id, width: n.size[0], height: n.size[1] + TITLE(),
    output: n === studio.previewNode || shadedObjects(n).length > 0,
  }));
  const pos = layeredLayout(boxes, state.links.map((l) => ({ from: l.from, to: l.to })));
  for (const n of [...qdNodes(), studio.previewNode].filter(Boolean)) {
    const p = pos.get(n.id);
    n.pos = [Math.round(p[0]), Math.round(p[1] + TITLE())];
  }
  frame();
  commit();
}

// Fits the view to `nodes` (default: every node).
function frame(nodes) {
  const list = (nodes && nodes.length ? nodes : [...qdNodes(), studio.previewNode]).filter(Boolean);
  if (!list.length) return;
  const c = studio.canvas;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const n of list) {
    const [x, y, w, h] = n.getBounding();
    x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x + w); y1 = Math.max(y1, y + h + 20);
  }
  const margin = 40;
  const vw = c.canvas.width, vh = c.canvas.height;
  const scale = Math.max(0.05, Math.min(1.25, (vw - 2 * margin) / (x1 - x0), (vh - 2 * margin) / (y1 - y0)));
  c.ds.scale = scale;
  c.ds.offset = [vw / (2 * scale) - (x0 + x1) / 2, vh / (2 * scale) - (y0 + y1) / 2];
  c.setDirty(true, true);
}

// ---- files ----------------------------------------------------------------

async function refreshFiles(ownSave = null) {
  const r = await api('/api/files');
  if (r.status !== 200) return;
  studio.files = r.body;
  for (const [id, list] of [['networks', r.body.networks], ['files', r.body.files]]) {
    const dl = $(id);
    dl.innerHTML = '';
    for (const f of list) dl.append(new Option(f));
  }
  buildStage();
  if (ownSave && ownSave.path === studio.doc.path) return;
  // The open file changed on disk (another page's save, another program):
  // offer to reload it; the next save of this page would be refused.
  const disk = r.body.versions[studio.doc.path];
  if (studio.doc.version && disk && disk !== studio.doc.version && disk !== studio.dismissed)
    offer(`${studio.doc.path} changed on disk since it was opened.`, [
      ['Reload', () => open(studio.doc.path)],
      ['Keep mine', () => { studio.dismissed = disk; }],
    ]);
}

// A notice under the header with its choices.
function offer(text, choices) {
  const banner = $('banner');
  banner.innerHTML = '';
  const span = document.createElement('span');
  span.textContent = text;
  banner.append(span);
  for (const [label, act] of choices) {
    const b = document.createElement('button');
    b.textContent = label;
    b.addEventListener('click', () => { banner.hidden = true; act(); });
    banner.append(b);
  }
  const close = document.createElement('button');
  close.textContent = '×';
  close.title = 'Dismiss';
  close.addEventListener('click', () => { banner.hidden = true; });
  banner.append(close);
  banner.hidden = false;
}

async function save(base) {
  const path = $('path').value.trim();
  const { network } = networkOf(capture(), studio.types, { positions: true });
  const scene = studio.doc.kind === 'scene';
  // A scene saved under a new name is the scene with this node list.
  const body = { client: studio.client, path, network: scene ? { nodes: network.nodes } : network };
  if (scene) body.scene = studio.doc.path;
  body.base = base !== undefined ? base : path === studio.doc.path ? studio.doc.version : null;
  const r = await api('/api/file', body);
  if (r.status === 200) {
    $('banner').hidden = true;
    if (scene && !path.endsWith('.json')) {
      // A scene's node list written as a network file: the scene stays open.
      say(`saved ${path} (the node list; still editing ${studio.doc.path})`, 'ok');
      refreshFiles(r.body);
      return r.status;
    }
    studio.doc.path = path;
    studio.doc.version = r.body.version;
    say(`saved ${path}`, 'ok');
    updateTitle();
    refreshFiles(r.body);
  } else if (r.status === 409) {
    say(r.body.error, 'error');
    const choices = [['Overwrite', () => save(r.body.version)]];
    if (path === studio.doc.path) choices.unshift(['Reload', () => open(path)]);
    else if (studio.files.networks.includes(path)) choices.unshift(['Open it', () => open(path)]);
    offer(r.body.error, choices);
  } else {
    showError(r.body);
  }
  return r.status;
}

// Opens a network (.json, .mtlx) or a scene (.json with objects): its
// positions, else an automatic layout; the view framed; a fresh history.
async function open(pathArg) {
  flushCommit();
  const path = (pathArg ?? $('path').value).trim();
  const r = await api('/api/file?path=' + encodeURIComponent(path));
  if (r.status !== 200) { showError(r.body); return r.status; }
  $('path').value = path;
  studio.doc = { path, kind: r.body.kind, version: r.body.version, objects: r.body.objects || [] };
  studio.dismissed = '';
  $('banner').hidden = true;
  let id = studio.graph.last_node_id || 0;
  const nextId = () => ++id;
  const scene = r.body.kind === 'scene';
  const previewId = scene ? null : (studio.previewNode ? studio.previewNode.id : nextId());
  const state = stateOfNetwork(r.body.network, studio.types, nextId,
    { preview: scene ? null : { id: previewId, pos: [0, 0] } });
  const placed = state.nodes.length > 0 && state.nodes.every((n) => n.pos);
  apply(state);
  if (!placed) {
    autoLayout();
  } else if (studio.previewNode) {
    // The Preview node beside the root, or right of everything.
    const root = state.links.find((l) => l.to === previewId);
    const right = Math.max(...qdNodes().map((n) => n.pos[0] + n.size[0]));
    const y = root ? nodeById(root.from).pos[1] : Math.min(...qdNodes().map((n) => n.pos[1]));
    studio.previewNode.pos = [right + 90, y];
  }
  frame();
  studio.canvas.deselectAllNodes();
  studio.history.reset(JSON.stringify(capture()));
  readStage();
  refreshInspector(true);
  say(`opened ${path}${scene ? ' (a scene: its node list, previewed in the scene)' : ''}`, 'ok');
  updateTitle();
  schedulePreview();
  return r.status;
}

// An empty network: the Preview node alone, nothing to undo.
function newDocument() {
  flushCommit();
  studio.doc = { path: '', kind: 'network', version: null, objects: [] };
  $('banner').hidden = true;
  const c = studio.canvas;
  const id = studio.previewNode ? studio.previewNode.id : (studio.graph.last_node_id || 0) + 1;
  apply({ nodes: [], links: [], preview: { id, pos: c.convertCanvasToOffset([Math.max(420, c.canvas.width - 220), 60]) } });
  studio.history.reset(JSON.stringify(capture()));
  readStage();
  refreshInspector(true);
  updateTitle();
  schedulePreview();
}

function updateTitle() {
  const name = studio.doc.path || 'untitled';
  document.title = `${name} — qdstudio`;
}

// ---- keys -----------------------------------------------------------------

const KEYS = [
  ['Ctrl+Z', 'undo'], ['Ctrl+Shift+Z, Ctrl+Y', 'redo'],
  ['Ctrl+C, Ctrl+X, Ctrl+V', 'copy, cut, paste (at the pointer)'], ['Ctrl+D', 'duplicate'],
  ['Delete, Backspace', 'delete the selection'], ['Ctrl+A', 'select all'],
  ['Drag on the canvas', 'box selection (Shift adds)'], ['Alt+drag, middle drag', 'pan'], ['Wheel', 'zoom'],
  ['F', 'frame the selection, or everything'], ['L', 'lay the graph out again'],
  ['Tab, Space', 'add a node at the pointer'], ['Ctrl+S', 'save'], ['?', 'this help'], ['Escape', 'close'],
];

function buildHelp() {
  const table = $('help-keys');
  for (const [keys, what] of KEYS) {
    const tr = document.createElement('tr');
    const k = document.createElement('td');
    for (const [i, key] of keys.split(', ').entries()) {
      if (i) k.append(', ');
      const kbd = document.createElement('kbd');
      kbd.textContent = key;
      k.append(kbd);
    }
    const w = document.createElement('td');
    w.textContent = what;
    tr.append(k, w);
    table.append(tr);
  }
}

function toggleHelp(show = $('help').hidden) { $('help').hidden = !show; }

function onKey(e) {
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const el = document.activeElement;
  const inField = el && (/^(INPUT|TEXTAREA|SELECT)$/.test(el.tagName) || el.isContentEditable ||
    (el.tagName === 'BUTTON' && (key === ' ' || key === 'Enter')));
  let done = true;
  if (ctrl && key === 's') {
    save();
  } else if (!$('finder').hidden && el === $('finder-input')) {
    return;  // the finder's own keys
  } else if (key === 'Escape') {
    if (!$('help').hidden) toggleHelp(false);
    else if (!$('finder').hidden) closeFinder();
    else if (inField) el.blur();
    else if (selectedNodes().length) select([]);
    else done = false;
  } else if (inField) {
    return;  // typing: the field's own keys, undo included
  } else if (ctrl && !e.shiftKey && key === 'z') {
    undo();
  } else if (ctrl && ((e.shiftKey && key === 'z') || key === 'y')) {
    redo();
  } else if (ctrl && key === 'c') {
    copy();
  } else if (ctrl && key === 'x') {
    cut();
  } else if (ctrl && key === 'v') {
    paste();
  } else if (ctrl && key === 'd') {
    duplicate();
  } else if (ctrl && key === 'a') {
    select([...qdNodes(), studio.previewNode].filter(Boolean));
  } else if (!ctrl && (key === 'Delete' || key === 'Backspace')) {
    deleteSelection();
  } else if (!ctrl && !e.altKey && key === 'f') {
    frame(selectedNodes());
  } else if (!ctrl && !e.altKey && key === 'l') {
    autoLayout();
  } else if (!ctrl && (key === 'Tab' || key === ' ')) {
    openFinder();
  } else if (key === '?' || key === 'F1') {
    toggleHelp();
  } else {
    done = false;
  }
  if (done) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }
}

// ---- set-up ---------------------------------------------------------------

function addPreviewNode(id) {
  const node = LiteGraph.createNode('studio/preview');
  if (id !== undefined) node.id = id;
  const c = studio.canvas;
  node.pos = c.convertCanvasToOffset([Math.max(420, c.canvas.width - 220), 60]);
  studio.graph.add(node, true);
  studio.previewNode = node;
  return node;
}

function resize() {
  const box = $('editor');
  studio.canvas.resize(box.clientWidth, box.clientHeight);
}

// Where a node's slot is on the page (client pixels), by index or name.
studio.slotPosition = (node, isInput, slot) => {
  const k = typeof slot === 'number' ? slot : isInput ? node.findInputSlot(slot) : node.findOutputSlot(slot);
  const p = node.getConnectionPos(isInput, k);
  const c = studio.canvas.convertOffsetToCanvas(p);
  const r = studio.canvas.canvas.getBoundingClientRect();
  return [r.left + c[0], r.top + c[1]];
};
// A node's body centre on the page (client pixels).
studio.nodeCentre = (node) => {
  const c = studio.canvas.convertOffsetToCanvas([node.pos[0] + node.size[0] / 2, node.pos[1] + node.size[1] / 2]);
  const r = studio.canvas.canvas.getBoundingClientRect();
  return [r.left + c[0], r.top + c[1]];
};
Object.assign(studio, {
  findNode, qdNodes, addNode, open, save, newDocument, undo, redo, copy, cut, paste, duplicate, deleteSelection, select,
  autoLayout, frame, capture, apply, commit,
  networkDocument: () => networkOf(capture(), studio.types),
  settled: () => !studio.inflight && !previewTimer && studio.sent === JSON.stringify(previewRequest()) &&
    studio.finalVersion === studio.version && studio.version > 0,
});

async function start() {
  const [nodes, info] = await Promise.all([api('/api/nodes'), api('/api/info')]);
  for (const t of nodes.body.nodes) studio.types[t.name] = t;
  studio.info = info.body;
  LiteGraph.clearRegisteredTypes();
  LiteGraph.release_link_on_empty_shows_menu = false;
  for (const t of Object.values(studio.types)) LiteGraph.registerNodeType('qd/' + t.name, makeNodeClass(t));
  LiteGraph.registerNodeType('studio/preview', PreviewNode);
  studio.graph = new LGraph();
  studio.canvas = new LGraphCanvas($('graph'), studio.graph);
  const c = studio.canvas;
  c.show_info = false;
  c.allow_searchbox = false;
  c.onNodeSelected = () => refreshInspector();
  c.onNodeDeselected = () => refreshInspector();
  c.getMenuOptions = () => [
    { content: 'Add node… (Tab)', callback: () => openFinder() },
    { content: 'Paste (Ctrl+V)', callback: () => paste() },
    null,
    { content: 'Lay out (L)', callback: () => autoLayout() },
    { content: 'Frame all (F)', callback: () => frame() },
    { content: 'Undo (Ctrl+Z)', callback: () => undo() },
    { content: 'Redo (Ctrl+Shift+Z)', callback: () => redo() },
  ];
  studio.graph.onNodeAdded = (n) => { if (n.qdType && !studio.order.includes(n.id)) studio.order.push(n.id); scheduleCommit(); };
  studio.graph.onNodeRemoved = (n) => {
    studio.order = studio.order.filter((id) => id !== n.id);
    if (revealedNode === n) revealedNode = null;
    scheduleCommit();
  };
  resize();
  window.addEventListener('resize', resize);
  addPreviewNode();

  const canvas = $('graph');
  canvas.addEventListener('pointermove', (e) => {
    studio.pointer = c.convertEventToCanvasOffset(e);
    if (c.connecting_output && c.connecting_node) {
      const over = studio.graph.getNodeOnPos(studio.pointer[0], studio.pointer[1], undefined, 10);
      reveal(over && over.qdType && over !== c.connecting_node ? over : null);
    }
  });
  canvas.addEventListener('pointerleave', () => { studio.pointer = null; });
  // Box selection on the empty canvas; litegraph keeps drags on nodes,
  // slots and links, Ctrl+drag, Alt+drag and the middle button.
  $('editor').addEventListener('pointerdown', (e) => {
    if (e.target !== canvas) return;
    // litegraph finds what is under the pointer among the nodes it last
    // drew: draw now, so that a node moved or added since counts.
    c.draw(true, true);
    if (e.button !== 0 || e.ctrlKey || e.altKey || e.metaKey) return;
    const p = c.convertEventToCanvasOffset(e);
    if (studio.graph.getNodeOnPos(p[0], p[1], undefined, 5)) return;
    e.stopPropagation();
    e.preventDefault();
    canvas.focus();
    boxSelect(e);
  }, true);
  // Whatever the pointer did on the canvas (moves, links, menus) is one
  // step, recorded once it lifts and litegraph has handled that.
  window.addEventListener('pointerdown', (e) => {
    flushCommit();
    if (e.target === canvas) pointerOnCanvas = true;
  }, true);
  const lifted = () => {
    pointerOnCanvas = false;
    scheduleCommit();
  };
  window.addEventListener('pointerup', lifted, true);
  window.addEventListener('pointercancel', lifted, true);
  window.addEventListener('keydown', (e) => { flushCommit(); onKey(e); }, true);
  $('finder-input').addEventListener('input', fillFinder);
  $('finder-input').addEventListener('keydown', finderKey);
  // Clicking elsewhere closes the finder (unless it was opened again since).
  $('finder-input').addEventListener('blur', () => setTimeout(() => {
    if (document.activeElement !== $('finder-input')) closeFinder();
  }, 0));
  $('help').addEventListener('click', (e) => { if (e.target === $('help')) toggleHelp(false); });
  $('help-button').addEventListener('click', () => toggleHelp());
  for (const id of ['shape', 'environment', 'view']) $(id).addEventListener('change', readStage);
  $('exposure').addEventListener('input', readStage);
  buildHelp();

  studio.graph.start();
  buildPalette();
  $('new').addEventListener('click', () => newDocument());
  $('open').addEventListener('click', () => open());
  $('save').addEventListener('click', () => save());
  listen();
  await refreshFiles();
  setInterval(() => { if (!document.hidden) refreshFiles(); }, 2000);
  studio.history.reset(JSON.stringify(capture()));
  studio.ready = true;
  readStage();
  schedulePreview();
}

start();
