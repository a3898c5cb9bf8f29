// Module resolution hook of page-packages.mjs: a bare package name that the
// importing file cannot find is looked up from this folder instead.
const TESTS_DIR = new URL('./', import.meta.url).href;

function isBareName(specifier) {
  return !specifier.startsWith('.') && !specifier.startsWith('/') && !/^[a-z][a-z0-9+.-]*:/i.test(specifier);
}

export async function resolve(specifier, context, nextResolve) {
  try {
    return await nextResolve(specifier, context);
  } catch (error) {
    if (error.code !== 'ERR_MODULE_NOT_FOUND' || !isBareName(specifier)) throw error;
    return nextResolve(specifier, { ...context, parentURL: TESTS_DIR });
  }
}
