// The table rows of one alert: a first row with the eight column values, a
// second with company, country, sector, source, details, keywords and bar
// time, and a third with the headline when the alert carries breaking news;
// the rows of a group in the grouped view and the compact row of a group
// member. Every text from an alert goes in as text.

import { ChildWriter, el, setText } from './dom.js';
import {
  clipText, fixed, formatAlertType, formatTime, isNonEmptyText, isPresent, pad2, parseTime, textOrDash,
} from './format.js';
import { groupKeyOf } from './keys.js';
import { state } from './state.js';

const MINUTE = 60000;
const DAY = 86400000;

export function volumeRatioClass(ratio) {
  const suffix = state.colorSchemes.volume === 'orange-magenta' ? 'om' : 'yr';
  if (ratio >= 5.0) return `ratio-high-${suffix}`;
  if (ratio >= 2.0) return `ratio-medium-${suffix}`;
  return 'ratio-normal';
}

export function floatClass(shares) {
  if (!isPresent(shares) || shares === 0) return 'float-normal';
  const suffix = state.colorSchemes.float === 'green-cyan-red' ? 'gcr' : 'gyr';
  if (shares < 1000000) return `float-tiny-${suffix}`;
  if (shares < 10000000) return `float-low-${suffix}`;
  if (shares > 50000000) return `float-high-${suffix}`;
  return 'float-normal';
}

// Age class of a reverse split, by the page clock when the row is built.
export function splitClass(dateText) {
  if (!isNonEmptyText(dateText)) return 'split-old';
  const days = (Date.now() - parseTime(dateText)) / DAY;
  if (days <= 30) return 'split-recent';
  if (days <= 90) return 'split-medium';
  return 'split-old';
}

// News older than half an hour by the page clock shows the dimmed icon.
export function newsIsDimmed(alert) {
  return Boolean(alert.has_breaking_news) && isNonEmptyText(alert.latest_news_ts) &&
    Date.now() - parseTime(alert.latest_news_ts) > 30 * MINUTE;
}

function tierOf(alert) {
  return String(alert.tier_display ?? '').toLowerCase();
}

function createTypeBadge(alert) {
  const type = formatAlertType(alert.alert_type);
  return el('span', type.className ? `type-badge ${type.className}` : 'type-badge', type.text);
}

function appendPriceCell(row, alert) {
  const cell = el('td', 'price', `$${fixed(alert.price, 2)} `);
  const move = alert.move_percent;
  const up = typeof move === 'number' && move >= 0;
  cell.appendChild(el('span', up ? 'move positive' : 'move negative', `${up ? '+' : ''}${fixed(move, 1)}%`));
  row.appendChild(cell);
}

function appendVolumeCell(row, alert) {
  const cell = el('td', 'volume', `${clipText(alert.volume_display ?? '')} `);
  cell.appendChild(el('span', `volume-ratio ${volumeRatioClass(alert.volume_ratio)}`, `(${fixed(alert.volume_ratio, 1)}x)`));
  row.appendChild(cell);
}

function createTierBadge(alert, tier) {
  return el('span', `tier-badge tier-${tier}`, clipText(alert.tier_display ?? ''));
}

// Row skeletons, cloned for every alert: one deep clone is much cheaper than
// building each cell and span one by one. Made on first use, so that merely
// loading this module needs no document.
function rowTemplate(cells) {
  const row = document.createElement('tr');
  for (const [cellClass, ...children] of cells) {
    const cell = document.createElement('td');
    if (cellClass) cell.className = cellClass;
    for (const child of children) cell.appendChild(child);
    row.appendChild(cell);
  }
  return row;
}

let templates = null;

function rowTemplates() {
  if (templates === null) {
    templates = {
      row1: rowTemplate([
        ['time'],
        ['', el('span', 'type-badge')],
        ['symbol', document.createTextNode('')],
        ['price', document.createTextNode(''), el('span', 'move')],
        ['volume', document.createTextNode(''), el('span', 'volume-ratio')],
        ['float'],
        ['reverse-split'],
        ['', el('span', 'tier-badge')],
      ]),
      row2: rowTemplate([
        [''],
        ['country-cell', el('span', 'country')],
        ['company-cell', el('span', 'company-name')],
        ['sector-industry'],
        ['source'],
        ['details'],
        ['news-keywords-cell'],
        ['bar-time'],
      ]),
    };
  }
  return templates;
}

function rowClassName(tier, rowClass, isNew) {
  return `tier-${tier} ${rowClass}${isNew ? ' new-row' : ''}`;
}

// Whether an alert's rows include the third, its breaking news headline.
export function hasHeadlineRow(alert) {
  return Boolean(alert.has_breaking_news) && isNonEmptyText(alert.news_headline);
}

// The two or three rows of one alert, as one fragment; isNew marks them with
// the arrival flash. spares, when given, hands out rows that left the table
// (take(rowClass) gives a row of that class or null): they are drawn over
// instead of built, so that a steady stream of arrivals leaves no rows
// behind for the engine's collector. Every part of a row is written, so a
// row drawn over is the row that would have been built.
export function createAlertRows(alert, isNew, spares = null) {
  const tier = tierOf(alert);
  const symbol = String(alert.symbol ?? '');
  const fragment = document.createDocumentFragment();
  const { row1: row1Template, row2: row2Template } = rowTemplates();

  const row1 = (spares && spares.take('alert-row-1')) || row1Template.cloneNode(true);
  startRow(row1, tier, 'alert-row-1', isNew, symbol);
  fillRow1(row1.children, alert, tier, symbol);
  fragment.appendChild(row1);

  const row2 = (spares && spares.take('alert-row-2')) || row2Template.cloneNode(true);
  startRow(row2, tier, 'alert-row-2', isNew, symbol);
  fillRow2(row2.children, alert);
  fragment.appendChild(row2);

  if (hasHeadlineRow(alert)) {
    let row3 = spares && spares.take('alert-row-3');
    if (!row3) {
      row3 = document.createElement('tr');
      row3.appendChild(document.createElement('td'));
      const headlineCell = el('td', 'news-headline-cell');
      headlineCell.colSpan = 7;
      row3.appendChild(headlineCell);
    }
    startRow(row3, tier, 'alert-row-3', isNew, symbol);
    fillRow3(row3.lastChild, alert);
    fragment.appendChild(row3);
  }
  return fragment;
}

// The row's own class and symbol; what a row drawn over kept of its last
// alert's flash or deferral goes.
function startRow(row, tier, rowClass, isNew, symbol) {
  row.className = rowClassName(tier, rowClass, isNew);
  row.setAttribute('data-symbol', symbol);
  if (row.hasAttribute('style')) row.removeAttribute('style');
  if (row.hasAttribute('data-deferred')) row.removeAttribute('data-deferred');
}

function fillRow1(c1, alert, tier, symbol) {
  c1[0].textContent = formatTime(alert.timestamp);
  const type = formatAlertType(alert.alert_type);
  // A group's row drawn over had its expand icon and count before the badge.
  const typeCell = c1[1];
  while (typeCell.firstChild !== typeCell.lastChild) typeCell.firstChild.remove();
  const badge = typeCell.firstChild;
  badge.className = type.className ? `type-badge ${type.className}` : 'type-badge';
  badge.textContent = type.text;
  const symbolCell = c1[2];
  symbolCell.className = alert.has_breaking_news ? 'symbol has-breaking-news' : 'symbol';
  const symbolWriter = new ChildWriter(symbolCell);
  symbolWriter.text(clipText(symbol));
  writeNewsIcon(symbolWriter, alert);
  symbolWriter.end();
  c1[3].firstChild.nodeValue = `$${fixed(alert.price, 2)} `;
  const move = alert.move_percent;
  const up = typeof move === 'number' && move >= 0;
  const moveSpan = c1[3].lastChild;
  moveSpan.className = up ? 'move positive' : 'move negative';
  moveSpan.textContent = `${up ? '+' : ''}${fixed(move, 1)}%`;
  c1[4].firstChild.nodeValue = `${clipText(alert.volume_display ?? '')} `;
  const ratioSpan = c1[4].lastChild;
  ratioSpan.className = `volume-ratio ${volumeRatioClass(alert.volume_ratio)}`;
  ratioSpan.textContent = `(${fixed(alert.volume_ratio, 1)}x)`;
  c1[5].className = `float ${floatClass(alert.float_shares)}`;
  c1[5].textContent = textOrDash(alert.float_display);
  c1[6].className = `reverse-split ${splitClass(alert.reverse_split_date)}`;
  c1[6].textContent = formatReverseSplitDate(alert.reverse_split_date);
  const tierBadge = c1[7].firstChild;
  tierBadge.className = `tier-badge tier-${tier}`;
  tierBadge.textContent = clipText(alert.tier_display ?? '');
}

function fillRow2(c2, alert) {
  const country = new ChildWriter(c2[1].firstChild);
  writeFlag(country, alert.country);
  if (isNonEmptyText(alert.country)) country.text(clipText(alert.country));
  country.end();
  const company = c2[2].firstChild;
  const companyText = textOrDash(alert.company_name);
  company.textContent = companyText;
  company.title = isNonEmptyText(alert.company_name) ? companyText : '';
  const sectorText = clipText([alert.sector, alert.industry].filter(isNonEmptyText).join(' / ') || '-');
  c2[3].textContent = sectorText;
  c2[3].title = sectorText;
  let sourceText = isNonEmptyText(alert.data_source) ? alert.data_source : '-';
  if (isPresent(alert.subscription_type)) sourceText += ` [${alert.subscription_type}]`;
  // These cells show at most two lines: the whole text is in the tooltip.
  c2[4].textContent = c2[4].title = clipText(sourceText);
  const details = c2[5];
  const detailsWriter = new ChildWriter(details);
  writeAlertDetails(detailsWriter, alert);
  detailsWriter.end();
  details.title = details.textContent;
  const keywords = c2[6];
  const keywordsWriter = new ChildWriter(keywords);
  writeNewsKeywords(keywordsWriter, alert);
  keywordsWriter.end();
  if (keywords.firstChild) keywords.title = clipText(alert.breaking_news_keywords.map(String).join(', '));
  else if (keywords.hasAttribute('title')) keywords.removeAttribute('title');
  c2[7].textContent = formatBarTime(alert.bar_timestamp);
}

function fillRow3(headlineCell, alert) {
  const sentiment = typeof alert.news_sentiment === 'number' ? alert.news_sentiment : 0;
  let headlineClass = 'news-headline-neutral';
  if (sentiment >= 0.7) headlineClass = 'news-headline-positive';
  else if (sentiment <= -0.7) headlineClass = 'news-headline-negative';
  let headline = String(alert.news_headline);
  if (headline.length > 120) headline = `${headline.slice(0, 117)}...`;
  let text = `⚡ ${headline}`;
  if (isNonEmptyText(alert.latest_news_ts)) text += ` (${formatTime(alert.latest_news_ts)})`;
  headlineCell.className = `news-headline-cell ${headlineClass}`;
  setText(headlineCell, text);
}

// The rows of one group: its representative's rows, with the expand icon and
// the count pill when the group has more than one member, followed by the
// compact rows of the others while the group is expanded. spares as for
// createAlertRows.
export function createGroupedAlertRows(alert, count, allAlerts, isNew, spares = null) {
  const fragment = createAlertRows(alert, Boolean(isNew), spares);
  if (count <= 1) return fragment;
  const key = groupKeyOf(alert);
  const expanded = state.expandedGroups.has(key);
  for (const row of fragment.children) row.classList.add('grouped');
  const typeCell = fragment.firstElementChild.children[1];
  const icon = el('span', expanded ? 'group-expand-icon expanded' : 'group-expand-icon', expanded ? '▾' : '▸');
  icon.dataset.groupKey = key;
  const pill = el('span', 'group-count', String(count));
  typeCell.insertBefore(pill, typeCell.firstChild);
  typeCell.insertBefore(icon, pill);
  if (expanded) {
    for (let i = 1; i < allAlerts.length; i++) {
      fragment.appendChild(createGroupChildRows(allAlerts[i], key));
    }
  }
  return fragment;
}

export function createGroupChildRows(alert, groupKey) {
  const tier = tierOf(alert);
  const row = document.createElement('tr');
  row.className = `tier-${tier} alert-row-1 group-child`;
  row.dataset.groupKey = groupKey;
  row.dataset.symbol = alert.symbol;
  row.appendChild(el('td', 'time', formatTime(alert.timestamp)));
  const typeCell = el('td');
  typeCell.appendChild(createTypeBadge(alert));
  row.appendChild(typeCell);
  row.appendChild(el('td', 'symbol', clipText(alert.symbol ?? '')));
  appendPriceCell(row, alert);
  appendVolumeCell(row, alert);
  row.appendChild(el('td', 'float', textOrDash(alert.float_display)));
  const detailsCell = el('td', 'details');
  detailsCell.appendChild(formatAlertDetails(alert));
  detailsCell.title = detailsCell.textContent;
  row.appendChild(detailsCell);
  const tierCell = el('td');
  tierCell.appendChild(createTierBadge(alert, tier));
  row.appendChild(tierCell);
  return row;
}

export function formatBarTime(timestamp) {
  if (!isNonEmptyText(timestamp)) return '-';
  return formatTime(timestamp);
}

export function formatReverseSplitDate(text) {
  if (!isNonEmptyText(text)) return '-';
  const date = new Date(parseTime(text));
  if (Number.isNaN(date.getTime())) return '-';
  return `${pad2(date.getMonth() + 1)}/${pad2(date.getDate())}`;
}

const ALPHA3_TO_ALPHA2 = {
  USA: 'US', GBR: 'GB', CAN: 'CA', CHN: 'CN', JPN: 'JP', DEU: 'DE', FRA: 'FR', AUS: 'AU',
  IND: 'IN', BRA: 'BR', KOR: 'KR', MEX: 'MX', ITA: 'IT', ESP: 'ES', NLD: 'NL', CHE: 'CH',
  SWE: 'SE', NOR: 'NO', DNK: 'DK', FIN: 'FI', IRL: 'IE', ISR: 'IL', SGP: 'SG', HKG: 'HK',
  TWN: 'TW', NZL: 'NZ', ZAF: 'ZA', RUS: 'RU', POL: 'PL', BEL: 'BE', AUT: 'AT', PRT: 'PT',
  GRC: 'GR', CZE: 'CZ', HUN: 'HU', TUR: 'TR', THA: 'TH', MYS: 'MY', IDN: 'ID', PHL: 'PH',
  VNM: 'VN', ARE: 'AE', SAU: 'SA', ARG: 'AR', CHL: 'CL', COL: 'CO', PER: 'PE', LUX: 'LU',
  BMU: 'BM', CYM: 'KY',
};

// The parts of a cell, as a fragment of their own (for the compact rows of
// group members) or written by a ChildWriter into a row's cell.
function written(write, value) {
  const fragment = document.createDocumentFragment();
  const writer = new ChildWriter(fragment);
  write(writer, value);
  writer.end();
  return fragment;
}

// The flag image of a country code, or an empty fragment. Only two ASCII
// letters reach the image address.
export function countryToFlag(code) {
  return written(writeFlag, code);
}

function writeFlag(writer, code) {
  if (!isNonEmptyText(code)) return;
  let upper = String(code).toUpperCase();
  if (upper.length === 3 && Object.prototype.hasOwnProperty.call(ALPHA3_TO_ALPHA2, upper)) {
    upper = ALPHA3_TO_ALPHA2[upper];
  }
  if (!/^[A-Z]{2}$/.test(upper)) return;
  const img = writer.element('img', 'flag-icon');
  const src = `flags/${upper.toLowerCase()}.svg`;
  // The same address again would only be looked up anew.
  if (img.getAttribute('src') !== src) img.src = src;
  if (img.getAttribute('alt') !== upper) img.alt = upper;
}

export function formatAlertDetails(alert) {
  return written(writeAlertDetails, alert);
}

function writeAlertDetails(writer, alert) {
  const signals = Array.isArray(alert.reversal_signals) ? alert.reversal_signals : [];
  if (signals.length > 0) {
    const span = writer.element('span', 'reversal-signals');
    setText(span, clipText(signals.join(', ')));
    span.title = clipText(alert.details ?? '');
    return;
  }
  const details = clipText(alert.details ?? '');
  writer.text(details);
  if (alert.alert_type_code !== 'H' && alert.alert_type !== 'hod_break') return;
  const part = (className, text) => {
    writer.text(' ');
    setText(writer.element('span', className), text);
  };
  if (isPresent(alert.break_count)) {
    let level = 'break-count-normal';
    if (alert.break_count >= 5) level = 'break-count-high';
    else if (alert.break_count >= 3) level = 'break-count-medium';
    part(`break-count ${level}`, `#${alert.break_count}`);
  }
  if (isPresent(alert.acceleration_ratio)) {
    const ratio = alert.acceleration_ratio;
    let level = 'ratio-normal';
    if (ratio >= 5.0) level = 'ratio-high-yr';
    else if (ratio >= 2.0) level = 'ratio-medium-yr';
    part(level, `Accel:${fixed(ratio, 1)}x`);
  }
  if (isPresent(alert.break_velocity) && isPresent(alert.break_count) && alert.break_count > 1) {
    part('break-velocity', `${fixed(alert.break_velocity, 1)}/min`);
  }
  if (isPresent(alert.move_from_close)) {
    const up = alert.move_from_close >= 0;
    part(up ? 'positive' : 'negative', `${up ? '+' : ''}${fixed(alert.move_from_close, 1)}%close`);
  }
}

export function formatNewsIcon(alert) {
  return written(writeNewsIcon, alert);
}

function writeNewsIcon(writer, alert) {
  if (!alert.has_breaking_news) return;
  const sentiment = typeof alert.news_sentiment === 'number' ? alert.news_sentiment : 0;
  const hasNewsTime = isNonEmptyText(alert.latest_news_ts);
  const dimmed = newsIsDimmed(alert);
  let color;
  if (sentiment >= 0.7) color = dimmed ? '#16a34a' : '#22c55e';
  else if (sentiment <= -0.7) color = dimmed ? '#dc2626' : '#ef4444';
  else color = dimmed ? '#d97706' : '#f97316';
  const label = dimmed ? 'Recent News' : 'Breaking News';
  const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords : [];
  const lines = [
    hasNewsTime ? `${label} (${formatTime(alert.latest_news_ts)})` : label,
    isNonEmptyText(alert.news_headline) ? String(alert.news_headline) : 'Breaking news available',
    keywords.length > 0 ? `Keywords: ${keywords.join(', ')}` : 'No keywords',
    `Sentiment: ${sentiment > 0 ? '+' : ''}${sentiment.toFixed(2)}`,
  ];
  writer.text(' ');
  const icon = writer.element('span', 'news-icon');
  setText(icon, dimmed ? '📰' : '⚡');
  icon.style.color = color;
  // One tooltip, bounded as a whole.
  icon.title = clipText(lines.join('\n'));
}

const KEYWORD_BADGE_CLASSES = {
  FDA: 'news-badge-fda',
  Crypto: 'news-badge-crypto',
  AI: 'news-badge-ai',
  'Prediction Market': 'news-badge-pred',
};

export function formatNewsKeywords(alert) {
  return written(writeNewsKeywords, alert);
}

function writeNewsKeywords(writer, alert) {
  const keywords = Array.isArray(alert.breaking_news_keywords) ? alert.breaking_news_keywords : [];
  if (!alert.has_breaking_news || keywords.length === 0) return;
  const block = new ChildWriter(writer.element('div', 'news-keywords'));
  keywords.slice(0, 3).forEach((keyword, index) => {
    if (index > 0) block.text(' ');
    const text = String(keyword);
    const extra = Object.prototype.hasOwnProperty.call(KEYWORD_BADGE_CLASSES, text) ? ` ${KEYWORD_BADGE_CLASSES[text]}` : '';
    setText(block.element('span', `news-badge${extra}`), clipText(text));
  });
  if (keywords.length > 3) block.text(` +${keywords.length - 3}`);
  block.end();
}
