// Animation frames under a test's control: requested frames wait until the
// test runs them.
'use strict';

function createFrames() {
  const frames = [];
  let frameId = 0;
  return {
    request(callback) {
      frameId += 1;
      frames.push({ id: frameId, callback });
      return frameId;
    },
    cancel(id) {
      const index = frames.findIndex((frame) => frame.id === id);
      if (index >= 0) frames.splice(index, 1);
    },
    pending: () => frames.length,
    // Runs the frames requested so far (not those they request); their count.
    run(time) {
      const due = frames.splice(0, frames.length);
      for (const frame of due) frame.callback(time);
      return due.length;
    },
  };
}

module.exports = { createFrames };
