// Loaded before the module tests (node --import ./page-packages.mjs): the
// page's modules import their libraries by bare name (DOMPurify), which the
// page build bundles from the system's node folder (the build's
// PAGE_NODE_PATH, /usr/share/nodejs); the module tests take the same copy,
// from the folders of NODE_PATH (the test registration sets it to that
// folder). This folder's node_modules holds only the tests' own packages.
import { register } from 'node:module';
import path from 'node:path';

const nodeFolders = (process.env.NODE_PATH || '/usr/share/nodejs').split(path.delimiter).filter(Boolean);

register('./page-packages-hooks.mjs', import.meta.url, { data: { nodeFolders } });
