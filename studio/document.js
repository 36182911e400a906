// The editor's document as plain data, and its conversions: to the network
// the server renders and saves, from a network file, and the fragments that
// copy and paste move.
//
// state = {
//   nodes: [{id, name, type, params: {name: value}, pos: [x, y] | null, sockets: [param]}],
//   links: [{from: id, out: 'out' | 'r' ..., to: id, input: param}],
//   preview: {id, pos} | null,   // the Preview node (networks alone)
// }
// Links into the Preview node have `input` 'surface colour' or 'shader'.
'use strict';

export const PREVIEW_INPUTS = ['surface colour', 'shader'];

export function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }

// An enum value as its name (files may hold the index).
export function enumName(p, v) { return typeof v === 'number' ? (p.values[v] ?? v) : v; }

// A name not in `taken` from a base: its letters and a number ("fractal3").
export function uniqueName(base, taken) {
  const stem = String(base).replace(/^qds?(?=[A-Z])/, '').replace(/\d+$/, '').replace(/^./, (c) => c.toLowerCase()) || 'node';
  for (let k = 1; ; ++k) if (!taken.has(stem + k)) return stem + k;
}

function linkText(node, out) { return out === 'out' ? node.name : `${node.name}.${out}`; }

// The network for the server: {network: {nodes, root?}, wiring}; with
// `positions`, each placed node carries its "editor" position.
export function networkOf(state, types, { positions = false } = {}) {
  const byId = new Map(state.nodes.map((n) => [n.id, n]));
  const linksTo = new Map();
  for (const l of state.links) (linksTo.get(l.to) || linksTo.set(l.to, []).get(l.to)).push(l);
  const nodes = [];
  for (const n of state.nodes) {
    const t = types[n.type];
    const params = {};
    for (const p of t.params) {
      const v = n.params[p.name];
      if (v !== undefined && !same(v, p.default)) params[p.name] = v;
    }
    for (const l of linksTo.get(n.id) || []) {
      const src = byId.get(l.from);
      if (src) params[l.input] = { link: linkText(src, l.out) };
    }
    const node = { name: n.name, type: n.type };
    // Declaration order, as files list them.
    const ordered = {};
    for (const p of t.params) if (p.name in params) ordered[p.name] = params[p.name];
    if (Object.keys(ordered).length) node.params = ordered;
    if (positions && n.pos) node.editor = { pos: [Math.round(n.pos[0]), Math.round(n.pos[1])] };
    nodes.push(node);
  }
  const network = { nodes };
  let wiring = 'diffuse';
  if (state.preview) {
    const into = (input) => state.links.find((l) => l.to === state.preview.id && l.input === input);
    const shader = into('shader'), diffuse = into('surface colour');
    const root = shader || diffuse;
    if (root && byId.get(root.from)) network.root = byId.get(root.from).name;
    if (shader && byId.get(shader.from)) wiring = 'shader';
  }
  return { network, wiring };
}

// The editor state of a network document ({nodes, root?}); `nextId` gives
// fresh node ids. Positions come from the nodes' "editor" keys (null where
// there is none).
export function stateOfNetwork(doc, types, nextId, { preview = null } = {}) {
  const nodes = [], links = [];
  const byName = new Map();
  for (const n of doc.nodes || []) {
    const t = types[n.type];
    if (!t) throw new Error(`unknown node type ${n.type}`);
    const node = { id: nextId(), name: n.name, type: n.type, params: {}, pos: null, sockets: [] };
    for (const [k, v] of Object.entries(n.params || {})) {
      if (v && typeof v === 'object' && !Array.isArray(v)) continue;
      const p = t.params.find((q) => q.name === k);
      node.params[k] = p && p.type === 'enum' ? enumName(p, v) : v;
    }
    const pos = n.editor && n.editor.pos;
    if (Array.isArray(pos) && pos.length === 2 && pos.every(Number.isFinite)) node.pos = pos.map(Math.round);
    nodes.push(node);
    byName.set(n.name, node);
  }
  const source = (text) => {
    if (byName.has(text)) return [byName.get(text), 'out'];
    const dot = text.lastIndexOf('.');
    return dot > 0 && byName.has(text.slice(0, dot)) ? [byName.get(text.slice(0, dot)), text.slice(dot + 1)] : [null];
  };
  for (const n of doc.nodes || []) {
    for (const [k, v] of Object.entries(n.params || {})) {
      if (!v || typeof v !== 'object' || Array.isArray(v) || typeof v.link !== 'string') continue;
      const [src, out] = source(v.link);
      if (src) links.push({ from: src.id, out, to: byName.get(n.name).id, input: k });
    }
  }
  let previewState = null;
  if (preview) {
    previewState = { id: preview.id, pos: preview.pos };
    const root = doc.root && byName.get(doc.root);
    if (root) links.push({ from: root.id, out: 'out', to: preview.id, input: types[root.type].group === 'shader' ? 'shader' : 'surface colour' });
  }
  return { nodes, links, preview: previewState };
}

// The nodes of `ids` and the links between them, as a copy.
export function fragmentOf(state, ids) {
  const set = new Set(ids);
  return JSON.parse(JSON.stringify({
    nodes: state.nodes.filter((n) => set.has(n.id)),
    links: state.links.filter((l) => set.has(l.from) && set.has(l.to)),
  }));
}

// `state` with a fragment added: fresh ids and names, the fragment's
// top-left corner at `at` (or each node moved by `offset`), inner links
// kept. Returns {state, ids} with the new nodes' ids.
export function withFragment(state, fragment, { at = null, offset = [30, 30], nextId }) {
  const taken = new Set(state.nodes.map((n) => n.name));
  const placed = fragment.nodes.filter((n) => n.pos);
  const left = placed.length ? Math.min(...placed.map((n) => n.pos[0])) : 0;
  const top = placed.length ? Math.min(...placed.map((n) => n.pos[1])) : 0;
  const shift = at ? [at[0] - left, at[1] - top] : offset;
  const idOf = new Map();
  const nodes = fragment.nodes.map((n, k) => {
    const id = nextId();
    idOf.set(n.id, id);
    const name = taken.has(n.name) ? uniqueName(n.name, taken) : n.name;
    taken.add(name);
    const pos = n.pos ? [Math.round(n.pos[0] + shift[0]), Math.round(n.pos[1] + shift[1])] : [Math.round(shift[0] + 30 * k), Math.round(shift[1] + 30 * k)];
    return { ...n, id, name, params: { ...n.params }, sockets: [...n.sockets], pos };
  });
  const links = fragment.links.map((l) => ({ ...l, from: idOf.get(l.from), to: idOf.get(l.to) }));
  return {
    state: { ...state, nodes: [...state.nodes, ...nodes], links: [...state.links, ...links] },
    ids: nodes.map((n) => n.id),
  };
}
