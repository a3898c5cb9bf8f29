// The layers of the page's modules, read from their import lines: shared
// modules import no area, areas import only shared modules, and only the
// entry imports the areas; no module comes back to itself through its
// imports. The entry connects every hook an area declares.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { PAGE_DIR } from '../support/page-env.mjs';

// Every module of ui/page by its layer. A new module takes its place here.
const LAYERS = {
  shared: ['article-html', 'diagnostics', 'dom', 'flash', 'format', 'host', 'keys', 'muted', 'rows', 'scheduler',
    'settings-record', 'state', 'table-view'],
  area: ['alert-table', 'context-menu', 'dossier', 'keyboard', 'news', 'patterns', 'settings', 'sidebar', 'sounds'],
  entry: ['core', 'main'],
};
// The layers each layer may import from.
const MAY_IMPORT = { shared: ['shared'], area: ['shared'], entry: ['shared', 'area', 'entry'] };

const layerOf = new Map(Object.entries(LAYERS).flatMap(([layer, names]) => names.map((name) => [name, layer])));

// The specifiers of a module's static imports (also those that import for the
// effect only), re-exports and dynamic imports.
function importedSpecifiers(source) {
  const patterns = [
    /^import\s+(?:[^;]*?\bfrom\s*)?['"]([^'"]+)['"]/gm,
    /^export\s+(?:\*(?:\s+as\s+\w+)?|\{[^}]*\})\s*from\s*['"]([^'"]+)['"]/gm,
    /\bimport\s*\(\s*['"]([^'"]+)['"]\s*\)/g,
  ];
  return patterns.flatMap((pattern) => Array.from(source.matchAll(pattern), (match) => match[1]));
}

// The page modules (by name, without ".js") that a module imports; package
// names (DOMPurify) are no page module.
function pageImports(source) {
  return importedSpecifiers(source)
    .filter((specifier) => specifier.startsWith('./'))
    .map((specifier) => specifier.slice(2).replace(/\.js$/, ''));
}

function readModules() {
  const modules = new Map();
  for (const file of fs.readdirSync(PAGE_DIR).filter((name) => name.endsWith('.js')).sort()) {
    modules.set(file.replace(/\.js$/, ''), pageImports(fs.readFileSync(path.join(PAGE_DIR, file), 'utf8')));
  }
  return modules;
}

test('the import reader finds every form of import', () => {
  const cases = [
    ["import { a } from './a.js';", ['./a.js']],
    ["import {\n  a,\n  b,\n} from './a.js';\nimport './b.js';\nimport c from 'dompurify';", ['./a.js', './b.js', 'dompurify']],
    ["import './b.js';\nimport { a } from './a.js';", ['./b.js', './a.js']],
    ["import * as all from \"./a.js\";", ['./a.js']],
    ["export { a } from './a.js';\nexport * from './b.js';\nexport * as c from './c.js';", ['./a.js', './b.js', './c.js']],
    ["const m = await import('./a.js');", ['./a.js']],
    ["export const ALERT = 'from';\nexport function f() { return 'x'; }", []],
  ];
  for (const [source, specifiers] of cases) assert.deepEqual(importedSpecifiers(source), specifiers, source);
});

test('every page module has a layer and imports only the layers its layer may', () => {
  const modules = readModules();
  assert.deepEqual(Array.from(modules.keys()).filter((name) => !layerOf.has(name)), [], 'modules without a layer');
  assert.deepEqual(Array.from(layerOf.keys()).filter((name) => !modules.has(name)), [], 'layers name missing modules');
  // The reader sees the entry's imports of the areas.
  assert.ok(modules.get('core').includes('alert-table') && modules.get('core').includes('sidebar'));
  const wrong = [];
  for (const [name, imports] of modules) {
    const layer = layerOf.get(name);
    for (const imported of imports) {
      const importedLayer = layerOf.get(imported);
      if (!MAY_IMPORT[layer].includes(importedLayer)) wrong.push(`${layer} ${name} imports ${importedLayer ?? 'unknown'} ${imported}`);
    }
  }
  assert.deepEqual(wrong, []);
});

test('no page module comes back to itself through its imports', () => {
  const modules = readModules();
  const done = new Set();
  const circles = [];
  function visit(name, trail) {
    if (trail.includes(name)) {
      circles.push(trail.slice(trail.indexOf(name)).concat(name).join(' -> '));
      return;
    }
    if (done.has(name)) return;
    for (const imported of modules.get(name) ?? []) visit(imported, trail.concat(name));
    done.add(name);
  }
  for (const name of modules.keys()) visit(name, []);
  assert.deepEqual(circles, []);
});

test('the entry connects every hook of every area, and no other', async () => {
  const areas = {};
  for (const name of LAYERS.area) {
    const module = await import(`../../../ui/page/${name}.js`);
    if (module.hooks) areas[name] = { hooks: module.hooks, before: { ...module.hooks } };
  }
  assert.ok(Object.keys(areas).length > 0);
  await import('../../../ui/page/core.js');
  for (const [name, { hooks, before }] of Object.entries(areas)) {
    assert.deepEqual(Object.keys(hooks), Object.keys(before), `the hooks of ${name}`);
    for (const key of Object.keys(before)) {
      assert.equal(typeof hooks[key], 'function', `${name} hook ${key}`);
      assert.notEqual(hooks[key], before[key], `${name} hook ${key} is connected`);
    }
  }
});
