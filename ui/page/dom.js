// Small helpers for the page's own markup. Texts always go in as text nodes,
// never as markup.

export const $ = (id) => document.getElementById(id);

// An element with an optional class and an optional text.
export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = text;
  return node;
}

// The small connection badge of a bottom pane.
export function setPaneStatus(element, connected) {
  element.textContent = connected ? 'Connected' : 'Disconnected';
  element.className = connected ? 'status connected small' : 'status disconnected small';
}

// Makes the container's children the given elements, in their order: those
// already in it stay where the order allows (a new one at the front moves
// none of the others), the rest are put in, and the children not given go.
// Changing only what changed spares the engine laying out and painting the
// whole list again.
export function placeChildren(container, elements) {
  const wanted = new Set(elements);
  for (let child = container.firstElementChild; child !== null;) {
    const next = child.nextElementSibling;
    if (!wanted.has(child)) child.remove();
    child = next;
  }
  let cursor = container.firstElementChild;
  for (const element of elements) {
    if (element === cursor) cursor = element.nextElementSibling;
    else container.insertBefore(element, cursor);
  }
}

// The items of a list's records for this render, in the records' order: a
// record keeps the item it had in the last render (previous, by record), a
// record listed twice gets an item of its own each time, and create makes the
// missing ones. Answers the items and the map to pass as previous next time.
export function keptItems(records, previous, create) {
  const items = [];
  const drawn = new Map();
  for (const record of records) {
    const listed = drawn.has(record);
    const item = (listed ? undefined : previous.get(record)) ?? create(record);
    if (!listed) drawn.set(record, item);
    items.push(item);
  }
  return { items, drawn };
}

// Writes the children of an element (or a fragment) in order, keeping each
// child already at its place when it is of the kind asked for: a text node
// for a text, an element of the tag for an element. Rows and items that are
// drawn over for another record thus keep their nodes, where building them
// afresh would leave the old ones behind for the engine's collector. Texts
// go in as strings, so that no script object holds their new nodes.
//
//   const w = new ChildWriter(cell);
//   w.text('AAPL');
//   const icon = w.element('span', 'news-icon');  // its class set, no title or style
//   w.end();                                      // the children after go
export class ChildWriter {
  constructor(parent) {
    this.parent = parent;
    this.at = parent.firstChild;
  }

  text(value) {
    const at = this.at;
    if (at !== null && at.nodeType === 3) {
      if (at.nodeValue !== value) at.nodeValue = value;
      this.at = at.nextSibling;
    } else if (at !== null) {
      at.before(value);
    } else {
      this.parent.append(value);
    }
  }

  // The element of the tag at this place, with the class (and no title or
  // inline style left of its last use); its other attributes and its
  // content are the caller's to write.
  element(tag, className) {
    const at = this.at;
    if (at !== null && at.nodeType === 1 && at.localName === tag) {
      this.at = at.nextSibling;
      if (at.className !== className) at.className = className;
      if (at.hasAttribute('title')) at.removeAttribute('title');
      if (at.hasAttribute('style')) at.removeAttribute('style');
      return at;
    }
    const made = el(tag, className);
    if (at !== null) this.parent.insertBefore(made, at);
    else this.parent.appendChild(made);
    return made;
  }

  end() {
    while (this.at !== null) {
      const next = this.at.nextSibling;
      this.at.remove();
      this.at = next;
    }
  }
}

// Sets an element's text when it differs (a written text replaces the text
// node even when it is the same).
export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}
