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
