// Entry of the page script, bundled with the modules it imports into the one
// main.js that the window serves. It wires the dossier panel's own controls,
// starts watching the table box and runs the start-up without waiting for it.

import { tableView } from './alert-table.js';
import { init } from './core.js';
import { wireDossierControls } from './dossier.js';

wireDossierControls();
tableView.observeBox();

// A failed subscription ends the start-up where it failed.
init().catch((error) => console.error('Start-up stopped:', error));
