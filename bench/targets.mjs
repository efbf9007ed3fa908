// Every target of the benchmarks in one table, checked against the results scripts/bench wrote.
//
//   node bench/targets.mjs RESULTS_DIR
// Reads RESULTS_DIR/<bench>.json (Google Benchmark's JSON output) and RESULTS_DIR/sse_compare.json
// (the stream comparison's rounds), prints one line per target and exits with 1 when one is missed.

import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2];
if (!dir) {
  console.error('usage: targets.mjs RESULTS_DIR');
  process.exit(2);
}

const loaded = new Map();
function results(bench) {
  if (!loaded.has(bench)) {
    const file = join(dir, `${bench}.json`);
    loaded.set(bench, existsSync(file) ? JSON.parse(readFileSync(file, 'utf8')) : null);
  }
  return loaded.get(bench);
}

const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1e3 };

// Benchmarks that ended with an error (SkipWithError): their figures are not measurements, so the
// targets on them read as not measured, and each error counts as a miss.
const failedRuns = new Map();

// The run of `bench` whose name starts with `name`: the median of repetitions where there are some.
function run(bench, name) {
  const all = results(bench)?.benchmarks ?? [];
  const named = all.filter((b) => b.name === name || b.name.startsWith(`${name}/`) || b.name.startsWith(`${name}_`));
  const found = named.find((b) => b.aggregate_name === 'median') ?? named.find((b) => b.run_type !== 'aggregate');
  const failed = named.find((b) => b.error_occurred);
  if (failed) {
    failedRuns.set(`${bench} ${failed.name}`, failed.error_message ?? 'error');
    return undefined;
  }
  return found;
}

function milliseconds(bench, name, clock) {
  const b = run(bench, name);
  return b && b[`${clock}_time`] * toMs[b.time_unit];
}

function counter(bench, name, key) {
  return run(bench, name)?.[key];
}

// "program X, bare window Y" of one start-up figure, for a missed start-up target.
function startupFigures(unit, of) {
  const shown = (name) => {
    const v = of(name);
    return v === undefined ? 'not measured' : v.toFixed(1);
  };
  return `${unit}: program ${shown('startup/program')}, bare window ${shown('startup/bare_window')}`;
}

const delta = (turns, chars) => `BM_OneDeltaOfTheLiveReply/turns:${turns}/reply_chars:${chars}`;

// Each: what is measured, its value (undefined when the bench did not run), and the bound.
const targets = [
  {
    what: 'start-up time, program / bare window',
    value: () => milliseconds('startup_bench', 'startup/program', 'real') / milliseconds('startup_bench', 'startup/bare_window', 'real'),
    atMost: 1.25,
    figures: () => startupFigures('ms', (name) => milliseconds('startup_bench', name, 'real')),
  },
  {
    what: 'start-up RSS, program / bare window',
    value: () => counter('startup_bench', 'startup/program', 'rss_mb') / counter('startup_bench', 'startup/bare_window', 'rss_mb'),
    atMost: 1.5,
    figures: () =>
      [
        ['rss_mb', 'RSS'],
        ['private_mb', 'private'],
        ['shared_mb', 'shared'],
        ['file_mb', 'file-backed'],
      ]
        .map(([key, label]) => startupFigures(`${label} MB`, (name) => counter('startup_bench', name, key)))
        .join('; '),
  },
  {
    what: 'chat page: 1,000 turns opened at the end, the rows in view laid out (ms CPU)',
    value: () => milliseconds('chat_page_bench', 'BM_ThousandTurnsOpenedAtTheEnd', 'cpu'),
    below: 150,
  },
  {
    what: 'chat page: one delta at 1,000 turns, 1,000-character reply (ms CPU, median)',
    value: () => milliseconds('chat_page_bench', delta(1000, 1000), 'cpu'),
    below: 0.5,
  },
  {
    what: 'chat page: one delta at 1,000 turns, 50,000-character reply (ms CPU, median)',
    value: () => milliseconds('chat_page_bench', delta(1000, 50000), 'cpu'),
    below: 1,
  },
  {
    what: 'chat page: one delta at 50,000 / at 1,000 characters',
    value: () => milliseconds('chat_page_bench', delta(1000, 50000), 'cpu') / milliseconds('chat_page_bench', delta(1000, 1000), 'cpu'),
    atMost: 1.5,
  },
  {
    what: 'chat page: one delta at 1,000 / at 10 turns (1,000 characters)',
    value: () => milliseconds('chat_page_bench', delta(1000, 1000), 'cpu') / milliseconds('chat_page_bench', delta(10, 1000), 'cpu'),
    atMost: 2,
  },
  ...[
    ['BM_OneDeltaOfAGrowingTable/rows:2000', 'a 2,000-row table', 2],
    ['BM_OneDeltaOfAGrowingTable/rows:20000', 'a 20,000-row table', 8],
    ['BM_OneDeltaOfAGrowingCodeBlock/lines:10000', 'a 10,000-line code block', 2],
    ['BM_OneDeltaOfAGrowingCodeBlock/lines:100000', 'a 100,000-line code block', 8],
    ['BM_OneDeltaOfAGrowingParagraph/chars:100000', 'a 100,000-character paragraph', 2],
    ['BM_OneDeltaOfAGrowingParagraph/chars:1000000', 'a 1,000,000-character paragraph', 8],
    ['BM_OneDeltaInADeepList/levels:1000', 'a list nested 1,000 deep', 2],
  ].map(([name, what, bound]) => ({
    what: `chat page: one delta at 1,000 turns onto ${what} (ms CPU, median)`,
    value: () => milliseconds('chat_page_bench', name, 'cpu'),
    below: bound,
  })),
  {
    what: 'chat page: a key typed in a 20,000-character one-paragraph draft (ms CPU, median)',
    value: () => milliseconds('chat_page_bench', 'BM_KeyTypedInALongDraft/chars:20000', 'cpu'),
    below: 4,
  },
  {
    what: 'chat page: a retry at 10,000 turns, click to painted frame (ms CPU, median)',
    value: () => milliseconds('chat_page_bench', 'BM_RetryInALongConversation/turns:10000', 'cpu'),
    below: 10,
  },
  {
    what: 'chat page: a running sticker job while idle (% of a core)',
    value: () => counter('chat_page_bench', 'BM_IdleStickerJob', 'cpu_percent'),
    below: 0.5,
  },
  {
    what: 'chat page: 1,000 turns above an empty page (MB of heap)',
    value: () => counter('chat_page_bench', 'BM_ThousandTurnsMemory', 'heap_above_empty_mb'),
    below: 60,
  },
  {
    what: 'chat page: 5,000 long turns, last byte to first rows painted (ms, median)',
    value: () => milliseconds('transcript_bench', 'BM_LongConversationOpened', 'real'),
    atMost: 250,
  },
  {
    what: "chat page: 5,000 long turns opened, the UI thread's longest stall (ms, median)",
    value: () => counter('transcript_bench', 'BM_LongConversationOpened', 'ui_stall_ms'),
    atMost: 50,
  },
  {
    what: 'chat page: 5,000 long turns, heap above an empty page / the answer',
    value: () => counter('transcript_bench', 'BM_LongConversationOpened', 'heap_over_answer'),
    atMost: 3,
  },
  {
    what: "chat page: switching between two conversations of 5,000 long turns, the UI thread's longest stall (ms, median)",
    value: () => counter('transcript_bench', 'BM_LongConversationsSwitched', 'ui_stall_ms'),
    atMost: 50,
  },
  {
    what: 'chat page: 5,000 long turns scrolled from the end to the start, longest frame (ms)',
    value: () => counter('transcript_bench', 'BM_LongConversationScrolledToTheStart', 'frame_ms_max'),
    atMost: 16,
  },
  ...[
    ['BM_TwoHundredAttachmentPictures/0', 'attachment photos'],
    ['BM_TwoHundredAttachmentPictures/1', 'attachment pictures'],
    ['BM_TwoHundredMarkdownImages', 'Markdown images'],
  ].flatMap(([name, what]) => [
    {
      what: `media cache, 200 ${what}: resident growth above the budget (MB)`,
      value: () => counter('media_cache_bench', name, 'rss_growth_mb') - counter('media_cache_bench', name, 'budget_mb'),
      atMost: 32,
    },
    {
      what: `media cache, 200 ${what}: longest UI stall per picture (ms)`,
      value: () => counter('media_cache_bench', name, 'ui_stall_ms_max'),
      atMost: 8,
      figures: () =>
        [
          ['ui_stall_ms_median', 'median stall ms'],
          ['ui_decode_ms_max', 'one decode on the UI thread, longest ms'],
          ['rss_growth_mb', 'resident growth MB'],
          ['cached_pictures', 'pictures kept'],
        ]
          .map(([key, label]) => `${label} ${counter('media_cache_bench', name, key)?.toFixed(1) ?? 'not measured'}`)
          .join(', '),
    },
  ]),
  {
    what: "export of 200 MB saved: the UI thread's longest stall (ms)",
    value: () => counter('export_download_bench', 'exportDownload/200', 'ui_stall_ms'),
    atMost: 16,
  },
  {
    what: 'conversation list: an answer applied, laid out and painted (ms, median)',
    value: () => milliseconds('conversation_list_bench', 'BM_ApplyAnAnswer', 'real'),
    below: 30,
  },
  {
    what: 'conversation list: one viewport scrolled and painted (ms, median)',
    value: () => milliseconds('conversation_list_bench', 'BM_ScrollOneViewport', 'real'),
    below: 4,
  },
  {
    what: "conversation list: an action's result (ms, median)",
    value: () => milliseconds('conversation_list_bench', 'BM_ActionResult', 'real'),
    below: 2,
  },
  ...[0, 1].flatMap((arg) => [
    {
      what: `attachment pick ${arg}: pick / plain read`,
      value: () => counter('attachment_pick_bench', `BM_PickVersusPlainRead/${arg}`, 'ratio'),
      atMost: 1.2,
    },
    {
      what: `attachment pick ${arg}: longest UI stall (ms)`,
      value: () => counter('attachment_pick_bench', `BM_PickVersusPlainRead/${arg}`, 'ui_stall_ms'),
      below: 5,
    },
  ]),
  {
    what: 'export download of 200 MB: resident memory rise (MB)',
    value: () => counter('export_download_bench', 'exportDownload/200', 'peak_rss_rise_MB'),
    below: 32,
  },
  {
    what: 'export download: rise for 200 MB above the rise for 20 MB (MB)',
    value: () =>
      counter('export_download_bench', 'exportDownload/200', 'peak_rss_rise_MB') -
      counter('export_download_bench', 'exportDownload/20', 'peak_rss_rise_MB'),
    atMost: 8,
  },
  ...[
    [0, 'service'],
    [1, 'model'],
    [2, 'conversation'],
  ].map(([arg, by]) => ({
    what: `usage grouping by ${by} (ms CPU)`,
    value: () => milliseconds('usage_grouping_bench', `groupEvents/${arg}`, 'cpu'),
    below: 25,
  })),
  {
    what: 'stream framing with JSON, native / node, same wall clock (median of rounds)',
    value: () => {
      const file = join(dir, 'sse_compare.json');
      if (!existsSync(file)) return undefined;
      const ratios = JSON.parse(readFileSync(file, 'utf8')).rounds.map((r) => r.native / r.node);
      ratios.sort((a, b) => a - b);
      return ratios[Math.floor(ratios.length / 2)];
    },
    atLeast: 3,
  },
  {
    what: 'outbox cycles per second / (settled raw WAL commits per second / 3), alternated',
    value: () => counter('outbox_bench', 'BM_CycleAgainstRawCommits', 'share_of_raw'),
    atLeast: 0.8,
  },
];

let missed = 0;
for (const target of targets) {
  let value;
  try {
    value = target.value();
  } catch {
    value = undefined;
  }
  let bound;
  let met;
  if (target.below !== undefined) {
    bound = `under ${target.below}`;
    met = value < target.below;
  } else if (target.atMost !== undefined) {
    bound = `at most ${target.atMost}`;
    met = value <= target.atMost;
  } else {
    bound = `at least ${target.atLeast}`;
    met = value >= target.atLeast;
  }
  if (value === undefined || Number.isNaN(value)) {
    console.log(`${target.what}: not measured (target ${bound})`);
    continue;
  }
  if (!met) missed += 1;
  console.log(`${target.what}: ${value.toFixed(value < 10 ? 3 : 1)} (target ${bound}) ${met ? 'met' : 'MISSED'}`);
  if (!met && target.figures) console.log(`  measured: ${target.figures()}`);
}
for (const [which, message] of failedRuns) {
  missed += 1;
  console.log(`${which}: failed (${message})`);
}
process.exit(missed > 0 ? 1 : 0);
