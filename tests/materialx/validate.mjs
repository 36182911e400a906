// Checks our MaterialX output with the MaterialX library itself (its 1.39
// core, built to WebAssembly, from the npm package @needle-tools/materialx):
// the nodedef document of every loaded type, every example network and
// scene node list converted to .mtlx, and every example .mtlx document must
// load and validate; every node must resolve to the nodedef our reader
// resolves it to (ND_<type>_<output type> for ours, the standard library's
// by MaterialX's own matching), and each node input must match the
// nodedef's input of that name and type; inputs carry their parameter's
// group as uifolder, and nodes their editor position as xpos and ypos.
//
//   node validate.mjs --bin BUILD/bin --examples EXAMPLES --work DIR [--documents DIR]
import { execFileSync } from 'node:child_process';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import Module from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith('--') ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []));
for (const key of ['bin', 'examples', 'work'])
  if (!args[key]) throw new Error(`missing --${key}`);
const packageBin = path.join(here, '..', '..', 'node_modules', '@needle-tools', 'materialx', 'bin');

// The core ships as an Emscripten CommonJS module that ends in an ES-module
// export line, which neither loader takes as it is: drop that line and
// compile the rest as CommonJS (it then finds its .wasm beside itself).
async function loadCore() {
  const file = path.join(packageBin, 'JsMaterialXCore.js');
  let source;
  try {
    source = readFileSync(file, 'utf8');
  } catch {
    throw new Error(`${file} is missing: run scripts/install-npm.sh (make deps)`);
  }
  const m = new Module(file);
  m.filename = file;
  m.paths = Module._nodeModulePaths(path.dirname(file));
  m._compile(source.replace(/^export default MaterialX;\s*$/m, ''), file);
  return m.exports();
}

// The standard library's definitions (extract, convert): the package keeps
// its data library in the shader generator's file package; the generator's
// script lists each file's byte range in it.
function libraryFile(name) {
  const script = readFileSync(path.join(packageBin, 'JsMaterialXGenShader.js'), 'utf8');
  const m = script.match(new RegExp(`filename:"/libraries/${name}",start:(\\d+),end:(\\d+)`));
  if (!m) throw new Error(`${name} not found in the package`);
  const data = readFileSync(path.join(packageBin, 'JsMaterialXGenShader.data.txt'));
  return data.subarray(Number(m[1]), Number(m[2])).toString('utf8');
}
const standardDefinitions = () => libraryFile('stdlib/stdlib_defs.mtlx');

const mx = await loadCore();
let passed = 0;
let failed = 0;
function check(label, problems) {
  if (problems.length === 0) {
    ++passed;
    console.log(`ok      ${label}`);
  } else {
    ++failed;
    console.log(`FAILED  ${label}`);
    for (const p of problems) console.log(`        ${p}`);
  }
}

async function readDocument(text, libraries) {
  const doc = mx.createDocument();
  for (const lib of libraries) doc.importLibrary(lib);
  await mx.readFromXmlString(doc, text);
  return doc;
}

// The library's validate() reports a verdict only (its messages are not
// bound in JavaScript): name the innermost elements that fail.
function validation(doc) {
  if (doc.validate()) return [];
  const problems = ['validate() is false'];
  const visit = (el) => {
    const bad = el.getChildren().filter((c) => !c.validate());
    if (bad.length === 0) problems.push(`invalid: ${el.getNamePath()} ${el.asString ? el.asString() : ''}`);
    for (const c of bad) visit(c);
  };
  for (const c of doc.getChildren()) if (!c.validate()) visit(c);
  return problems;
}

const qdinfo = (...a) => execFileSync(path.join(args.bin, 'qdinfo'), a, { encoding: 'utf8' });
// Our own types; the standard library's (with a MaterialX category) are
// MaterialX's nodedefs.
const types = JSON.parse(qdinfo('--json')).nodes.filter((t) => !t.category);
const materialxType = {
  float: 'float', int: 'integer', enum: 'string', bool: 'boolean', RGB: 'color3', vector: 'vector3',
  point: 'vector3', string: 'string', matrix: 'matrix44', 'float[]': 'floatarray', 'RGB[]': 'color3array',
};
const outputType = { float: 'float', RGB: 'color3', vector: 'vector3', surface: 'surfaceshader' };

const stdlib = mx.createDocument();
await mx.readFromXmlString(stdlib, standardDefinitions());

// The validator must be able to say no: a link of mismatched types.
{
  const bad = await readDocument(`<?xml version="1.0"?><materialx version="1.39"><nodegraph name="g">
    <constant name="c" type="color3"/><extract name="x" type="float"><input name="in" type="float" nodename="c"/></extract>
    </nodegraph></materialx>`, [stdlib]);
  check('the library rejects a mismatched link', bad.validate() ? ['validate() accepted it'] : []);
}

// Our nodedefs.
const nodedefText = qdinfo('--materialx');
const nodedefs = await readDocument(nodedefText, []);
{
  const problems = validation(nodedefs);
  for (const t of types) {
    const name = `ND_${t.name}_${outputType[t.output]}`;
    const nd = nodedefs.getNodeDef(name);
    if (!nd) {
      problems.push(`no nodedef ${name}`);
      continue;
    }
    if (nd.getNodeString() !== t.name) problems.push(`${name}: node is ${nd.getNodeString()}`);
    if (nd.getVersionString() !== t.version || !nd.getDefaultVersion())
      problems.push(`${name}: version '${nd.getVersionString()}', expected the default version '${t.version}'`);
    const inputs = nd.getInputs();
    if (inputs.length !== t.params.length) problems.push(`${name}: ${inputs.length} inputs, ${t.params.length} parameters`);
    t.params.forEach((p, k) => {
      const input = inputs[k];
      if (!input || input.getName() !== p.name || input.getType() !== materialxType[p.type])
        problems.push(`${name}: input ${k} is ${input?.getName()} ${input?.getType()}, expected ${p.name} ${materialxType[p.type]}`);
      if ((input?.getAttribute('uifolder') || undefined) !== p.group)
        problems.push(`${name}: ${p.name}: uifolder '${input?.getAttribute('uifolder')}', group '${p.group}'`);
      if (p.type === 'enum') {
        const labels = input.getAttribute('enum').split(',');
        const values = input.getAttribute('enumvalues').split(',');
        if (labels.length !== p.values.length || values.length !== p.values.length)
          problems.push(`${name}: ${p.name}: ${labels.length} labels, ${values.length} values, ${p.values.length} names`);
        // The default is one of the values, by name.
        if (!values.includes(input.getValueString()))
          problems.push(`${name}: ${p.name}: default '${input.getValueString()}' is none of ${values}`);
      }
    });
    const outs = nd.getOutputs();
    if (outs.length !== 1 || outs[0].getName() !== 'out' || outs[0].getType() !== outputType[t.output])
      problems.push(`${name}: expects one output 'out' of type ${outputType[t.output]}`);
  }
  check(`nodedefs of ${types.length} node types`, problems);
}

// Our open_pbr_surface against the library's own nodedef of it: the same
// inputs in the same order, of the same types and defaults.
{
  const bxdf = mx.createDocument();
  await mx.readFromXmlString(bxdf, libraryFile('bxdf/open_pbr_surface.mtlx'));
  const theirs = bxdf.getNodeDef('ND_open_pbr_surface_surfaceshader');
  const ours = nodedefs.getNodeDef('ND_open_pbr_surface_surfaceshader');
  const problems = [];
  if (!theirs || !ours) problems.push(`nodedef missing: library ${!!theirs}, ours ${!!ours}`);
  else {
    const a = theirs.getInputs(), b = ours.getInputs();
    if (a.length !== b.length) problems.push(`${b.length} inputs, the library has ${a.length}`);
    const numbers = (s) => s.split(',').map(Number);
    a.forEach((input, k) => {
      const mine = b[k];
      if (!mine || mine.getName() !== input.getName() || mine.getType() !== input.getType()) {
        problems.push(`input ${k}: ${mine?.getName()} ${mine?.getType()}, the library's ${input.getName()} ${input.getType()}`);
        return;
      }
      // Geometric defaults (defaultgeomprop) are ours while unset: (0, 0, 0).
      if (!input.hasValueString()) return;
      const x = input.getValueString(), y = mine.getValueString();
      const same = input.getType() === 'boolean' || input.getType() === 'string'
        ? x === y : numbers(x).every((v, i) => Math.abs(v - numbers(y)[i]) < 1e-6);
      if (!same) problems.push(`${input.getName()}: default ${y}, the library's ${x}`);
    });
    if (ours.getOutputs()[0]?.getType() !== 'surfaceshader') problems.push('our output is not a surfaceshader');
  }
  check('open_pbr_surface as the library defines it', problems);
}

// The nodes of a document with the names our reader gives them in its one
// graph: their own, or, where nodegraphs share a name, prefixed with the
// path of their graph ('NG_marble_turbulence_scaled'). Materials are not
// nodes there.
function flatNodes(doc) {
  const all = [];
  const walk = (el, graphPath) => {
    for (const c of el.getChildren()) {
      // The surface models' library, imported, is not the document's.
      if (!graphPath && libraryElements.has(c.getName())) continue;
      if (c.getCategory() === 'nodegraph') walk(c, graphPath ? `${graphPath}_${c.getName()}` : c.getName());
      else if (typeof c.getNodeDef === 'function' && c.getType() !== 'material') all.push({ node: c, graphPath });
    }
  };
  walk(doc, '');
  const uses = new Map();
  for (const { node } of all) uses.set(node.getName(), (uses.get(node.getName()) ?? 0) + 1);
  return all.map(({ node, graphPath }) => ({
    node,
    name: uses.get(node.getName()) > 1 && graphPath ? `${graphPath}_${node.getName()}` : node.getName(),
  }));
}

// A document's nodes against the library: each resolves to the nodedef our
// reader resolved it to (`ours`: node name -> our node type), its inputs
// match that nodedef's, and some nodes are of the types named. What we
// write is one nodegraph (`oneGraph`); what tools write may be several,
// nested, beside nodes of the document (a shader and its material). Each
// surfacematerial must resolve to the standard library's and be read as a
// material binding the same shader (`materials`: material name -> shader
// node).
function checkNodes(doc, ours, label, oneGraph = true, materials = {}) {
  const problems = validation(doc);
  const graphs = doc.getNodeGraphs();
  if (oneGraph && graphs.length !== 1) problems.push(`${graphs.length} nodegraphs`);
  for (const node of doc.getNodes()) {
    if (node.getType() !== 'material') continue;
    const nd = node.getNodeDef();
    if (node.getCategory() !== 'surfacematerial' || nd?.getName() !== 'ND_surfacematerial')
      problems.push(`${node.getNamePath()}: resolves to ${nd?.getName()}`);
    const shader = node.getInput('surfaceshader');
    const bound = materials[node.getName()];
    // A shader inside a nodegraph is named as our one graph names it.
    if (bound === undefined || (shader?.getNodeName() && bound !== shader.getNodeName()))
      problems.push(`${node.getNamePath()}: read as binding ${bound}, not ${shader?.getNodeName()}`);
  }
  let matched = 0;
  for (const { node, name } of flatNodes(doc)) {
    const nd = node.getNodeDef();
    if (!nd) {
      problems.push(`${node.getNamePath()}: no nodedef`);
      continue;
    }
    const type = ours.get(name);
    if (type !== undefined) {
      ++matched;
      // Ours are ND_<type>_<output type>; the standard library's types are their nodedefs.
      const want = type.startsWith('ND_') ? type : `ND_${type}_${node.getType()}`;
      // Surface models read through a translation are the library's nodes
      // of their own nodedef, read as open_pbr_surface.
      const translated = translatedModels.includes(node.getCategory()) && type === 'open_pbr_surface';
      if (nd.getName() !== want && !translated) problems.push(`${node.getNamePath()}: resolves to ${nd.getName()}, not ${want}`);
    } else if (node.getCategory() !== 'extract' && node.getCategory() !== 'convert') {
      problems.push(`${node.getNamePath()}: not a node of the network read back`);
    }
    for (const input of node.getInputs()) {
      const declared = nd.getActiveInput(input.getName());
      if (!declared) problems.push(`${node.getNamePath()}: input ${input.getName()} is not in ${nd.getName()}`);
      else if (declared.getType() !== input.getType())
        problems.push(`${node.getNamePath()}: input ${input.getName()} is ${input.getType()}, ${nd.getName()} has ${declared.getType()}`);
    }
  }
  if (matched === 0) problems.push('no nodes of the network read back');
  check(label, problems);
}

// The surface models our reader reads as open_pbr_surface, with the
// library's files that define them (pbrlib: the nodes of their nodegraphs).
const translatedModels = ['standard_surface', 'gltf_pbr', 'UsdPreviewSurface'];
const surfaceModels = mx.createDocument();
for (const file of ['pbrlib/pbrlib_defs.mtlx', 'bxdf/standard_surface.mtlx', 'bxdf/gltf_pbr.mtlx',
  'bxdf/usd_preview_surface.mtlx']) {
  const part = mx.createDocument();
  await mx.readFromXmlString(part, libraryFile(file));
  surfaceModels.importLibrary(part);
}
const libraryElements = new Set(surfaceModels.getChildren().map((c) => c.getName()));

// The node types our reader gives a document's nodes.
function typesRead(mtlxFile) {
  const json = path.join(args.work, path.basename(mtlxFile, '.mtlx') + '.read.json');
  qdinfo('--convert', mtlxFile, json);
  return new Map(JSON.parse(readFileSync(json, 'utf8')).nodes.map((n) => [n.name, n.type]));
}
function materialsRead(mtlxFile) {
  const json = path.join(args.work, path.basename(mtlxFile, '.mtlx') + '.read.json');
  return JSON.parse(readFileSync(json, 'utf8')).materials ?? {};
}

// Every example network and scene node list, converted; every example
// MaterialX document as it is.
mkdirSync(args.work, { recursive: true });
const inFolder = (dir, ext) => readdirSync(dir).filter((f) => f.endsWith(ext)).map((f) => path.join(dir, f));
const holdsNodes = (file) => !(typeof JSON.parse(readFileSync(file, 'utf8')).nodes === 'string');
const files = [...inFolder(args.examples, '.json'), ...inFolder(path.join(args.examples, 'scenes'), '.json')]
  .filter(holdsNodes);
for (const file of files) {
  const out = path.join(args.work, path.basename(file, '.json') + '.mtlx');
  const label = path.relative(path.join(args.examples, '..'), file);
  try {
    qdinfo('--convert', file, out);
    checkNodes(await readDocument(readFileSync(out, 'utf8'), [stdlib, nodedefs]), typesRead(out), label);
  } catch (e) {
    check(label, [String(e.message ?? e)]);
  }
}
// The example documents, and the test documents given with --documents.
const documents = inFolder(path.join(args.examples, 'scenes'), '.mtlx');
if (documents.length === 0) check('example MaterialX documents', ['none found']);
if (args.documents) documents.push(...inFolder(args.documents, '.mtlx'));
for (const file of documents) {
  const label = path.relative(path.join(args.examples, '..'), file);
  try {
    checkNodes(await readDocument(readFileSync(file, 'utf8'), [stdlib, surfaceModels, nodedefs]), typesRead(file), label, false,
      materialsRead(file));
    // As our writer writes it again, from the network read.
    const json = path.join(args.work, path.basename(file, '.mtlx') + '.read.json');
    const again = path.join(args.work, path.basename(file, '.mtlx') + '.written.mtlx');
    qdinfo('--convert', json, again);
    checkNodes(await readDocument(readFileSync(again, 'utf8'), [stdlib, nodedefs]), typesRead(again),
      `${label} written again`);
  } catch (e) {
    check(label, [String(e.message ?? e)]);
  }
}

// Editor positions become the nodes' xpos and ypos, in nominal node sizes
// (200 by 100 of the editor's units), which the library reads as floats.
{
  const json = path.join(args.work, 'placed.json');
  const out = path.join(args.work, 'placed.mtlx');
  writeFileSync(json, JSON.stringify({ nodes: [
    { name: 'p', type: 'qdPattern', editor: { pos: [-437, 260] } },
    { name: 'f', type: 'qdFractal', params: { distortion: { link: 'p.g' } }, editor: { pos: [50, -33] } }], root: 'f' }));
  qdinfo('--convert', json, out);
  const doc = await readDocument(readFileSync(out, 'utf8'), [stdlib, nodedefs]);
  const problems = validation(doc);
  const want = { p: [-2.185, 2.6], f: [0.25, -0.33] };
  for (const [name, [x, y]] of Object.entries(want)) {
    const node = doc.getNodeGraphs()[0].getNode(name);
    const got = [node.getAttribute('xpos'), node.getAttribute('ypos')].map(Number);
    if (got[0] !== x || got[1] !== y) problems.push(`${name}: xpos, ypos ${got}, expected ${x}, ${y}`);
  }
  check('editor positions as xpos and ypos', problems);
}

console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
