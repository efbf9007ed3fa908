// The node comparison of sse_bench: the same recorded stream, in the same chunk size, through
// strict streaming UTF-8 decoding, eventsource-parser and JSON.parse with the same frame checks.
//
//   node bench/sse_node_bench.mjs STREAM_FILE CHUNK_SIZE RUN_ID EVENTS [SECONDS]
// Prints one line: "node MB/s: <figure>", from whole passes over about SECONDS (2) of wall time, as
// sse_bench --wall-seconds times the native side.

import { readFileSync } from 'node:fs';
import { createParser } from 'eventsource-parser';

const [file, chunkArg, runId, eventsArg, secondsArg] = process.argv.slice(2);
if (!file || !chunkArg || !runId || !eventsArg) {
  console.error('usage: sse_node_bench.mjs STREAM_FILE CHUNK_SIZE RUN_ID EVENTS [SECONDS]');
  process.exit(2);
}
const body = new Uint8Array(readFileSync(file));
const chunkSize = Number(chunkArg);
const expectedEvents = Number(eventsArg);
const seconds = secondsArg === undefined ? 2 : Number(secondsArg);
const chunks = [];
for (let at = 0; at < body.length; at += chunkSize) chunks.push(body.subarray(at, at + chunkSize));

let sink = 0;

function readOnce() {
  let events = 0;
  const parser = createParser({
    onEvent(message) {
      const object = JSON.parse(message.data);
      if (object === null || typeof object !== 'object' || Array.isArray(object)) throw new Error('not an object');
      if (object.run_id !== runId) throw new Error('another run');
      const seq = object.seq;
      if (!Number.isSafeInteger(seq) || seq <= 0) throw new Error('bad seq');
      if (message.id === undefined || !/^[0-9]+$/.test(message.id) || Number(message.id) !== seq)
        throw new Error('id differs from seq');
      if (message.event === undefined || object.event !== message.event) throw new Error('event differs');
      sink += object.delta.length;
      events += 1;
    },
  });
  const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
  for (const chunk of chunks) parser.feed(decoder.decode(chunk, { stream: true }));
  parser.feed(decoder.decode());
  parser.reset({ consume: true });
  if (events !== expectedEvents) throw new Error(`expected ${expectedEvents} events, got ${events}`);
}

// Warm up the JIT, then time whole passes.
for (let i = 0; i < 20; i += 1) readOnce();
let passes = 0;
const start = process.hrtime.bigint();
let elapsed = 0;
do {
  readOnce();
  passes += 1;
  elapsed = Number(process.hrtime.bigint() - start) / 1e9;
} while (elapsed < seconds);

const mbPerSecond = (body.length * passes) / elapsed / 1e6;
console.log(`node MB/s: ${mbPerSecond.toFixed(1)} (${passes} passes, sink ${sink % 997})`);
