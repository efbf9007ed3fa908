// bench/targets.mjs on hand-written start-up results: the bounds are the goals (1.25x the bare
// window's time, 1.5x its memory), a missed bound prints both sides' figures, and a program run that
// ended with an error fails instead of passing with a time of 0.
//   node bench_targets_test.mjs <repository root>
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const targets = join(process.argv[2], 'bench', 'targets.mjs');

function startupRun(name, fields) {
  return { name: `startup/${name}/iterations:5/manual_time`, run_type: 'iteration', iterations: 5, time_unit: 'ms', ...fields };
}

const bare = startupRun('bare_window', { real_time: 100, rss_mb: 30, private_mb: 10, shared_mb: 20, file_mb: 25 });

// The start-up lines of the table and the exit status, for the program's run.
function check(program) {
  const dir = mkdtempSync(join(tmpdir(), 'bench-targets-'));
  try {
    writeFileSync(join(dir, 'startup_bench.json'), JSON.stringify({ benchmarks: [bare, program] }));
    const out = spawnSync(process.execPath, [targets, dir], { encoding: 'utf8' });
    const lines = out.stdout.split('\n').filter((l) => /start-up|startup|measured:/.test(l));
    return { status: out.status, text: lines.join('\n') };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const cases = [
  {
    what: 'both bounds met at exactly the goals',
    program: startupRun('program', { real_time: 125, rss_mb: 45, private_mb: 20, shared_mb: 25, file_mb: 30 }),
    status: 0,
    expect: [/time, program \/ bare window: 1\.250 \(target at most 1\.25\) met/, /RSS, program \/ bare window: 1\.500 \(target at most 1\.5\) met/],
  },
  {
    what: 'a slow start and too much memory',
    program: startupRun('program', { real_time: 126, rss_mb: 46, private_mb: 21, shared_mb: 25, file_mb: 31 }),
    status: 1,
    expect: [
      /time, program \/ bare window: 1\.260 \(target at most 1\.25\) MISSED\n  measured: ms: program 126\.0, bare window 100\.0/,
      /RSS MB: program 46\.0, bare window 30\.0; private MB: program 21\.0, bare window 10\.0; shared MB: program 25\.0, bare window 20\.0; file-backed MB: program 31\.0, bare window 25\.0/,
    ],
  },
  {
    what: 'a program that painted no frame',
    program: startupRun('program', { real_time: 0, error_occurred: true, error_message: 'no frame was painted' }),
    status: 1,
    expect: [/time, program \/ bare window: not measured/, /startup\/program\/iterations:5\/manual_time: failed \(no frame was painted\)/],
  },
];

for (const c of cases) {
  const { status, text } = check(c.program);
  assert.equal(status, c.status, `${c.what}: exit status\n${text}`);
  for (const pattern of c.expect) assert.match(text, pattern, c.what);
}
console.log(`${cases.length} cases passed`);
