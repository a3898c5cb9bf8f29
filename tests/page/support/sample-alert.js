// A complete alert record as the back end serialises it, for the page tests
// and the module tests alike; fields can be replaced through overrides.
'use strict';

let alertSerial = 0;
function makeAlert(overrides = {}) {
  alertSerial += 1;
  const base = {
    timestamp: new Date(Date.now() - 1000).toISOString(),
    bar_timestamp: null,
    symbol: 'ABCD',
    alert_type: 'hod_break',
    alert_type_code: 'H',
    alert_type_display: 'HOD Break',
    price: 4.25,
    move_amount: 0.4,
    move_percent: 10.4,
    volume: 125000,
    volume_display: '125K',
    volume_ratio: 1.5,
    tier: 'B',
    tier_display: 'B',
    details: `detail ${alertSerial}`,
    country: null,
    float_display: null,
    float_shares: null,
    short_percent: null,
    reverse_split_date: null,
    market_cap_display: null,
    company_name: null,
    sector: null,
    industry: null,
    data_source: null,
    recommendation: 'CAUTION',
    confidence_score: 0.5,
    historical_win_rate: null,
    sample_size: null,
    reasoning: [],
    has_breaking_news: false,
  };
  return Object.assign(base, overrides);
}

// A time text the given milliseconds before now.
function ago(ms) {
  return new Date(Date.now() - ms).toISOString();
}

module.exports = { makeAlert, ago };
