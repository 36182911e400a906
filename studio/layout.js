// A layered layout of a node graph, left to right towards its outputs: each
// node in the column of its longest path to an output (the outputs on the
// right), nodes in a column ordered and placed by the height of the nodes
// they feed, with no two nodes overlapping.
//
//   layeredLayout(nodes, edges, options) -> Map(id -> [x, y])
//
// nodes: [{id, width, height, output?}] (output: a node that ends the graph,
// such as the preview; when some are marked, the others that feed nothing
// sit one column to their left); edges: [{from, to}], `from` feeding `to`.
// Positions are top-left corners, nodes right-aligned in their column; the
// outputs' column ends at x = 0 and the others lie to its left.
'use strict';

export function layeredLayout(nodes, edges, { columnGap = 90, rowGap = 36 } = {}) {
  const byId = new Map(nodes.map((n, k) => [n.id, { ...n, order: k, consumers: [], layer: -1, y: 0 }]));
  for (const e of edges) {
    const from = byId.get(e.from), to = byId.get(e.to);
    if (from && to && from !== to) from.consumers.push(to);
  }
  const marked = nodes.some((n) => n.output);
  const floor = marked ? 1 : 0;

  // Columns: the longest path to an output, depth first with a stack of our
  // own so that long chains cannot overflow; a cycle (which the host never
  // accepts) is cut where it closes.
  for (const start of byId.values()) {
    if (start.layer >= 0) continue;
    const stack = [[start, 0]];
    start.layer = -2;  // on the path
    while (stack.length) {
      const top = stack[stack.length - 1];
      const [node, k] = top;
      if (k < node.consumers.length) {
        top[1] = k + 1;
        const c = node.consumers[k];
        if (c.layer === -1) {
          c.layer = -2;
          stack.push([c, 0]);
        }
        continue;
      }
      stack.pop();
      let layer = node.output ? 0 : floor;
      if (!node.output)
        for (const c of node.consumers) if (c.layer >= 0) layer = Math.max(layer, c.layer + 1);
      node.layer = layer;
    }
  }

  const columns = [];
  for (const n of byId.values()) (columns[n.layer] ||= []).push(n);

  // Column by column from the outputs: the first in the given order, each
  // further one ordered by the mean height of the nodes it feeds, placed as
  // close to it as the nodes above allow, then moved as a whole towards it.
  const centre = (n) => n.y + n.height / 2;
  const positions = new Map();
  let right = 0;
  for (let layer = 0; layer < columns.length; ++layer) {
    const column = columns[layer] || [];
    if (!column.length) continue;
    for (const n of column) {
      const placed = n.consumers.filter((c) => c.layer < layer);
      n.want = placed.length ? placed.reduce((s, c) => s + centre(c), 0) / placed.length : null;
    }
    const wanted = column.filter((n) => n.want !== null).sort((a, b) => a.want - b.want || a.order - b.order);
    const rest = column.filter((n) => n.want === null).sort((a, b) => a.order - b.order);
    const ordered = [...wanted, ...rest];
    let bottom = -Infinity, shift = 0, counted = 0;
    for (const n of ordered) {
      const top = n.want === null ? (bottom === -Infinity ? 0 : bottom + rowGap) : n.want - n.height / 2;
      n.y = bottom === -Infinity ? top : Math.max(top, bottom + rowGap);
      bottom = n.y + n.height;
      if (n.want !== null) {
        shift += n.want - centre(n);
        ++counted;
      }
    }
    if (counted) for (const n of ordered) n.y += shift / counted;
    const width = Math.max(...column.map((n) => n.width));
    for (const n of column) positions.set(n.id, [right - n.width, n.y]);
    right -= width + columnGap;
  }
  return positions;
}
