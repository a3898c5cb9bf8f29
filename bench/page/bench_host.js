// Stand-in for the window shell's host object, injected before the page's own
// scripts by the page benchmark. It answers the start-up commands with a
// generated alert list, delivers "new-alert" events the way the shell does
// (each payload parsed from its JSON text), measures the page and posts the
// figures to the benchmark program through the "bench" message handler.
//
// window.__BENCH_CONFIG (set just before this script):
//   mode: "render" | "absorb" | "batch" | "steady"
//   held: number of alerts answered by get_alerts
//   cap: max_alerts of the settings answered by get_settings (none: the
//     page's default cap)
//   grouped: true to switch the grouped view on first
//   rates: alerts per second to try, in increasing order ("absorb")
//   seconds: duration of each rate ("absorb")
//   repeats: number of full renders to time ("render")
//   flash: false turns the arrival flash off by a style rule ("steady")
//   batch: arrivals handed over in one go, as the window shell delivers a
//     batch of events; repeated `repeats` times ("batch")
//
// "steady" posts {"ready": true} once the page has started; the benchmark
// program then calls window.__benchArrival(n) for each arrival, as the window
// shell delivers events, and measures processor time from outside.
//
// For each rate, "absorb" reports besides the longest frame gap the page's
// script time: within that gap (worstGap), per second (perSecond) and as a
// share of the whole run in per cent (scriptShare).
(function benchHost() {
  'use strict';

  const config = window.__BENCH_CONFIG || {};

  // Time spent in the page's own script, by kind: animation frame callbacks
  // and timer callbacks (the page's, through the wrapped functions below),
  // and arrivals (timed where they are delivered). The rest of a frame gap is
  // the engine's work (style, layout, paint) and idle time.
  const pageTime = { frameMs: 0, timerMs: 0, arrivalMs: 0 };
  const benchSetTimeout = window.setTimeout.bind(window);
  const benchRequestFrame = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (callback) => benchRequestFrame((time) => {
    const t0 = performance.now();
    try {
      callback(time);
    } finally {
      pageTime.frameMs += performance.now() - t0;
    }
  });
  window.setTimeout = (callback, ms, ...args) => benchSetTimeout(() => {
    const t0 = performance.now();
    try {
      if (typeof callback === 'function') callback(...args);
    } finally {
      pageTime.timerMs += performance.now() - t0;
    }
  }, ms);
  const handlers = new Map();
  let startupSettled;
  const startup = new Promise((resolve) => { startupSettled = resolve; });

  const KINDS = [
    ['hod_break', 'H'], ['lod_break', 'L'], ['volume_acceleration', 'V'], ['top_reversal', 'T'],
    ['bottom_reversal', 'B'], ['squeeze', 'S'], ['micro_squeeze', 'M'], ['open_momentum', 'O'],
  ];
  const TIERS = ['A', 'B', 'C'];
  const COUNTRIES = ['USA', 'CAN', 'CHN', 'ISR', null];

  function makeAlert(i, time) {
    const [kind, code] = KINDS[i % KINDS.length];
    const tier = TIERS[i % 3];
    const news = i % 5 === 0;
    return {
      timestamp: new Date(time).toISOString(),
      bar_timestamp: new Date(time - 30000).toISOString(),
      symbol: `S${(i * 7919) % 300}`,
      alert_type: kind,
      alert_type_code: code,
      alert_type_display: kind,
      price: 1 + (i % 400) / 7,
      move_amount: 0.25,
      move_percent: (i % 41) - 10,
      volume: 100000 + i,
      volume_display: `${100 + (i % 900)}K`,
      volume_ratio: (i % 70) / 10,
      tier,
      tier_display: tier,
      details: `Break of the high at ${(i % 50) + 1}.00`,
      country: COUNTRIES[i % COUNTRIES.length],
      float_display: `${(i % 90) + 1}.5M`,
      float_shares: ((i % 90) + 1) * 1000000 + 500000,
      short_percent: 4.5,
      reverse_split_date: i % 9 === 0 ? new Date(time - (i % 120) * 86400000).toISOString() : null,
      market_cap_display: '$120M',
      company_name: `Company ${i % 300} Holdings`,
      sector: 'Technology',
      industry: 'Software',
      data_source: 'feed',
      recommendation: 'CAUTION',
      confidence_score: 0.6,
      historical_win_rate: 0.55,
      sample_size: 40,
      reasoning: ['one', 'two'],
      has_breaking_news: news,
      breaking_news_keywords: news ? ['FDA', 'AI', 'Crypto', 'Merger'] : undefined,
      news_sentiment: news ? 0.8 : undefined,
      latest_news_ts: news ? new Date(time - 60000).toISOString() : undefined,
      news_headline: news ? `Company ${i % 300} announces results that beat expectations` : undefined,
      break_count: code === 'H' ? (i % 7) + 1 : undefined,
      acceleration_ratio: code === 'H' ? 2.5 : undefined,
      break_velocity: code === 'H' ? 1.5 : undefined,
      move_from_close: code === 'H' ? 12.5 : undefined,
    };
  }

  const now = Date.now();
  const held = [];
  for (let i = 0; i < (config.held || 0); i++) held.push(makeAlert(i, now - i * 1000));

  window.__HOST__ = {
    core: {
      invoke(name) {
        switch (name) {
          case 'get_version':
            return Promise.resolve('bench');
          case 'get_alerts':
            return Promise.resolve(held);
          case 'get_settings':
            return config.cap ? Promise.resolve({ max_alerts: config.cap }) : Promise.reject('not available');
          case 'get_connection_status':
            return Promise.resolve({ connected: true, protocol: 'QUIC' });
          case 'get_pattern_connection_status':
          case 'get_news_connection_status':
            return Promise.resolve(true);
          case 'fetch_recent_news':
            // The last start-up command: the page is ready shortly after.
            setTimeout(startupSettled, 100);
            return Promise.reject('not available');
          default:
            return Promise.reject('not available');
        }
      },
    },
    event: {
      listen(name, handler) {
        handlers.set(name, handler);
        return Promise.resolve(() => {});
      },
    },
  };

  // The page ends the arrivals of one task in its microtasks: they are timed
  // from the end of the task's last arrival to a marker queued after it (the
  // rows go in at the next frame, timed with the frame callbacks).
  let lastArrivalEnd = null;
  function emitText(name, text) {
    const handler = handlers.get(name);
    const t0 = performance.now();
    if (handler) handler({ payload: JSON.parse(text) });
    const t1 = performance.now();
    pageTime.arrivalMs += t1 - t0;
    if (lastArrivalEnd === null) {
      queueMicrotask(() => {
        pageTime.arrivalMs += performance.now() - lastArrivalEnd;
        lastArrivalEnd = null;
      });
    }
    lastArrivalEnd = t1;
  }

  function post(result) {
    window.webkit.messageHandlers.bench.postMessage(JSON.stringify(result));
  }

  const wait = (ms) => new Promise((resolve) => benchSetTimeout(resolve, ms));
  const nextFrame = () => new Promise((resolve) => benchRequestFrame(() => resolve()));

  function median(values) {
    const sorted = values.slice().sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
  }

  // Baseline of the engine on this machine: the same number of rows as a full
  // render draws, as plain text cells without the page's classes.
  async function plainTableBaseline() {
    const tbody = document.getElementById('alert-tbody');
    const rows = tbody.rows.length;
    const times = [];
    for (let r = 0; r < 5; r++) {
      const t0 = performance.now();
      tbody.textContent = '';
      const fragment = document.createDocumentFragment();
      for (let i = 0; i < rows; i++) {
        const tr = document.createElement('tr');
        for (let j = 0; j < 8; j++) {
          const td = document.createElement('td');
          td.textContent = `cell ${i} ${j}`;
          tr.appendChild(td);
        }
        fragment.appendChild(tr);
      }
      tbody.appendChild(fragment);
      void document.body.offsetHeight;
      times.push(performance.now() - t0);
      await nextFrame();
    }
    return Math.min(...times);
  }

  // Runs prepare() then action() `repeats` times, each after a frame, timing
  // the action's script and, with the style and layout that follow it, the
  // whole; its figures: medians, the longest and the shortest (the fastest
  // repeats show the cost with the least interference from other work on the
  // machine).
  async function timeRepeated(repeats, action, prepare = () => {}) {
    const script = [];
    const withLayout = [];
    for (let i = 0; i < repeats; i++) {
      prepare(i);
      await nextFrame();
      const frameBefore = pageTime.frameMs;
      const t0 = performance.now();
      action(i);
      await Promise.resolve();
      const t1 = performance.now();
      // The table inserts the rows of arrivals in the next frame, with the
      // page's other sections: the page's callbacks of that frame count too
      // (they run before this one's), and the layout after them.
      await nextFrame();
      const inFrame = pageTime.frameMs - frameBefore;
      const t2 = performance.now();
      void document.body.offsetHeight;
      const t3 = performance.now();
      script.push(t1 - t0 + inFrame);
      withLayout.push(t1 - t0 + inFrame + (t3 - t2));
    }
    await nextFrame();
    return {
      medianScriptMs: median(script),
      medianWithLayoutMs: median(withLayout),
      maxScriptMs: Math.max(...script),
      minScriptMs: Math.min(...script),
      minWithLayoutMs: Math.min(...withLayout),
    };
  }

  async function measureRender() {
    const header = document.querySelector('th[data-sort="time"]');
    const timed = await timeRepeated(config.repeats || 10, () => header.click());
    return Object.assign({
      held: config.held,
      rows: document.getElementById('alert-tbody').rows.length,
      plainTableLayoutMs: await plainTableBaseline(),
    }, timed);
  }

  async function absorbAt(rate, seconds, texts) {
    let maxGap = 0;
    let frames = 0;
    let running = true;
    let last = 0;
    // The page's script time within the longest gap, and over the whole run.
    let worst = null;
    let before = null;
    const totals = { frameMs: 0, timerMs: 0, arrivalMs: 0 };
    const frame = () => {
      const t = performance.now();
      const spent = {};
      for (const key of Object.keys(pageTime)) spent[key] = pageTime[key] - (before ? before[key] : pageTime[key]);
      before = Object.assign({}, pageTime);
      if (last) {
        const gap = t - last;
        for (const key of Object.keys(totals)) totals[key] += spent[key];
        if (gap > maxGap) {
          maxGap = gap;
          worst = spent;
        }
      }
      last = t;
      frames++;
      if (running) benchRequestFrame(frame);
    };
    const started = performance.now();
    benchRequestFrame(frame);
    await wait(100);

    const total = Math.round(rate * seconds);
    let sent = 0;
    const start = performance.now();
    await new Promise((resolve) => {
      const tick = () => {
        const elapsed = performance.now() - start;
        const due = Math.min(total, Math.floor((rate * elapsed) / 1000));
        while (sent < due) {
          emitText('new-alert', texts[sent % texts.length]);
          sent++;
        }
        if (sent >= total) resolve();
        else benchSetTimeout(tick, 4);
      };
      tick();
    });
    const elapsed = (performance.now() - start) / 1000;
    await wait(200);
    running = false;
    await nextFrame();
    const round = (x) => Math.round(x * 10) / 10;
    const seen = (performance.now() - started) / 1000;
    return {
      rate, sent, achievedPerSecond: sent / elapsed, maxFrameGapMs: maxGap, frames,
      worstGap: worst && { frameMs: round(worst.frameMs), timerMs: round(worst.timerMs), arrivalMs: round(worst.arrivalMs) },
      scriptShare: round((totals.frameMs + totals.timerMs + totals.arrivalMs) / (seen * 10)),
      perSecond: { frameMs: round(totals.frameMs / seen), timerMs: round(totals.timerMs / seen), arrivalMs: round(totals.arrivalMs / seen) },
    };
  }

  async function measureAbsorb() {
    const texts = [];
    const base = Date.now();
    for (let i = 0; i < 2000; i++) texts.push(JSON.stringify(makeAlert(100000 + i, base + i)));
    // A second at a low rate first, not reported: the page's first frames
    // after load and its first arrivals (script compilation, first style and
    // layout of the rows) take one-off time that a page running all day
    // does not see again.
    await absorbAt(10, 1, texts);
    const results = [];
    let best = 0;
    for (const rate of config.rates || [250, 500, 1000, 2000]) {
      const result = await absorbAt(rate, config.seconds || 2, texts);
      results.push(result);
      if (result.maxFrameGapMs < 100 && result.achievedPerSecond >= rate * 0.95) best = rate;
      else break;
    }
    return { held: config.held, grouped: Boolean(config.grouped), bestRate: best, results };
  }

  // Batches of arrivals, each handed over at once (one task), then the
  // next frame: the script time of the batch, and with the style and layout
  // of the frame that shows it.
  async function measureBatch() {
    const size = config.batch || 1000;
    const base = Date.now();
    let texts = [];
    const timed = await timeRepeated(config.repeats || 7, () => {
      for (const text of texts) emitText('new-alert', text);
    }, (r) => {
      texts = [];
      for (let i = 0; i < size; i++) texts.push(JSON.stringify(makeAlert(200000 + r * size + i, base + r * size + i)));
    });
    return Object.assign({ held: config.held, batch: size }, timed);
  }

  function steadyReady() {
    if (config.flash === false) {
      const style = document.createElement('style');
      // The rows keep their tier grounds through the flash: what is left is
      // the cost of the flash's painting only.
      style.textContent = ['a', 'b', 'c']
        .map((t) => `tr.new-row.tier-${t} { background-color: var(--tier-${t}-bg) !important; }`).join('\n');
      document.head.appendChild(style);
    }
    const base = Date.now();
    window.__benchArrival = (n) => emitText('new-alert', JSON.stringify(makeAlert(100000 + n, base + n * 100)));
    return { ready: true };
  }

  async function run() {
    await startup;
    if (config.mode === 'steady') {
      await nextFrame();
      post(steadyReady());
      return;
    }
    if (config.grouped) {
      document.getElementById('group-alerts').click();
    }
    await nextFrame();
    let result;
    if (config.mode === 'absorb') result = await measureAbsorb();
    else if (config.mode === 'batch') result = await measureBatch();
    else result = await measureRender();
    result.domRows = document.getElementById('alert-tbody').rows.length;
    post(result);
  }

  window.addEventListener('load', () => {
    run().catch((error) => post({ error: String(error && error.stack ? error.stack : error) }));
  });
}());
