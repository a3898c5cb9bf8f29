// Module resolution hook of page-packages.mjs: a bare package name that the
// importing file cannot find is looked up in the system's node folders
// (NODE_PATH), as the page build's esbuild looks it up: the package's ES build
// (its "module" entry) where it has one, else its "main".
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

let nodeFolders = [];

export function initialize(data) {
  nodeFolders = data.nodeFolders;
}

function isBareName(specifier) {
  return !specifier.startsWith('.') && !specifier.startsWith('/') && !/^[a-z][a-z0-9+.-]*:/i.test(specifier);
}

// The entry of the package named specifier in the first node folder that
// holds it, or null.
async function resolveFromNodeFolders(specifier) {
  for (const folder of nodeFolders) {
    const dir = path.join(folder, specifier);
    let manifest;
    try {
      manifest = JSON.parse(await readFile(path.join(dir, 'package.json'), 'utf8'));
    } catch {
      continue;
    }
    const entry = manifest.module ?? manifest.main ?? 'index.js';
    return {
      url: pathToFileURL(path.join(dir, entry)).href,
      format: manifest.module ? 'module' : undefined,
      shortCircuit: true,
    };
  }
  return null;
}

export async function resolve(specifier, context, nextResolve) {
  try {
    return await nextResolve(specifier, context);
  } catch (error) {
    if (error.code !== 'ERR_MODULE_NOT_FOUND' || !isBareName(specifier)) throw error;
    const found = await resolveFromNodeFolders(specifier);
    if (!found) throw error;
    return found;
  }
}
