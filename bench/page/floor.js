// The floor's page script: each alert row handed over (as JSON text) goes to
// the top of the table as the page's own row code draws it, and the table
// keeps at most the page's row limit.
import { createAlertRows } from '../../ui/page/rows.js';
import { MAX_TABLE_ROWS } from '../../ui/page/state.js';

const tbody = document.getElementById('alert-tbody');

window.insertAlert = (text) => {
  tbody.insertBefore(createAlertRows(JSON.parse(text), false), tbody.firstChild);
  for (let excess = tbody.childElementCount - MAX_TABLE_ROWS; excess > 0; excess--) tbody.lastElementChild.remove();
};
