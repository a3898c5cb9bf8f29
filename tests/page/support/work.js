// What the page's script does, counted rather than timed: every call it makes
// into the document (a property read or written, a method called, on nodes,
// elements, texts, class lists and collections), and every element that its
// array copies, sorts and scans go through. A step whose work grows with
// what the page holds shows here however fast the machine.
//
//   const work = countWork(page.window);
//   ... the step ...
//   work.take()  -> { dom, elements } since the last take
//   work.stop()  (puts the window's own functions back)
'use strict';

// The interfaces whose members the page's script calls.
const DOM_INTERFACES = [
  'EventTarget', 'Node', 'Element', 'HTMLElement', 'CharacterData', 'Text', 'Document', 'DocumentFragment',
  'DOMTokenList', 'HTMLCollection', 'NodeList', 'DOMStringMap', 'CSSStyleDeclaration', 'HTMLTableRowElement',
  'HTMLTableCellElement', 'HTMLTableSectionElement', 'HTMLImageElement',
];

// Array functions by how many elements they go through.
// Most go through the whole array (some, every, find and findIndex at most).
const WHOLE_ARRAY = ['splice', 'sort', 'filter', 'map', 'forEach', 'indexOf', 'includes', 'reverse', 'join', 'some',
  'every', 'find', 'findIndex'];
const ARRAY_WORK = {
  concat(array, args) { return array.length + args.reduce((n, a) => n + (Array.isArray(a) ? a.length : 1), 0); },
  slice(array, args, result) { return result.length; },
  ...Object.fromEntries(WHOLE_ARRAY.map((name) => [name, (array) => array.length])),
};

function countWork(window) {
  const counts = { dom: 0, elements: 0 };
  const restore = [];
  const wrap = (target, key, descriptor) => {
    const patched = Object.assign({}, descriptor);
    if (typeof descriptor.value === 'function') {
      const original = descriptor.value;
      patched.value = function counted(...args) {
        counts.dom++;
        return original.apply(this, args);
      };
    }
    if (descriptor.get) {
      const get = descriptor.get;
      patched.get = function countedGet() {
        counts.dom++;
        return get.call(this);
      };
    }
    if (descriptor.set) {
      const set = descriptor.set;
      patched.set = function countedSet(value) {
        counts.dom++;
        set.call(this, value);
      };
    }
    Object.defineProperty(target, key, patched);
    restore.push(() => Object.defineProperty(target, key, descriptor));
  };
  for (const name of DOM_INTERFACES) {
    const proto = window[name] && window[name].prototype;
    if (!proto) continue;
    for (const key of Reflect.ownKeys(proto)) {
      if (key === 'constructor' || typeof key === 'symbol') continue;
      const descriptor = Object.getOwnPropertyDescriptor(proto, key);
      if (!descriptor.configurable) continue;
      if (typeof descriptor.value !== 'function' && !descriptor.get && !descriptor.set) continue;
      wrap(proto, key, descriptor);
    }
  }
  // The page's arrays are of the window's realm.
  const ArrayProto = window.eval('Array.prototype');
  for (const [key, measure] of Object.entries(ARRAY_WORK)) {
    const original = ArrayProto[key];
    const descriptor = Object.getOwnPropertyDescriptor(ArrayProto, key);
    Object.defineProperty(ArrayProto, key, Object.assign({}, descriptor, {
      value: function counted(...args) {
        const result = original.apply(this, args);
        counts.elements += measure(this, args, result);
        return result;
      },
    }));
    restore.push(() => Object.defineProperty(ArrayProto, key, descriptor));
  }
  const ArrayFrom = window.eval('Array.from');
  const ArrayCtor = window.eval('Array');
  const fromDescriptor = Object.getOwnPropertyDescriptor(ArrayCtor, 'from');
  Object.defineProperty(ArrayCtor, 'from', Object.assign({}, fromDescriptor, {
    value: function countedFrom(...args) {
      const result = ArrayFrom.apply(this, args);
      counts.elements += result.length;
      return result;
    },
  }));
  restore.push(() => Object.defineProperty(ArrayCtor, 'from', fromDescriptor));
  return {
    take() {
      const taken = { dom: counts.dom, elements: counts.elements };
      counts.dom = 0;
      counts.elements = 0;
      return taken;
    },
    stop() {
      for (const undo of restore.reverse()) undo();
    },
  };
}

module.exports = { countWork };
