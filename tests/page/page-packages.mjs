// Loaded before the module tests (node --import ./page-packages.mjs): the
// page's modules import their libraries by bare name (DOMPurify), which the
// page build resolves from the system's node folder and the module tests
// from this folder's node_modules (package-lock.json pins them).
import { register } from 'node:module';

register('./page-packages-hooks.mjs', import.meta.url);
