// Reads a curl command with an independent parser (curlconverter) and checks that it describes
// the request given: node check-curl.mjs <command> <expected.json>, where the JSON has method,
// url, headers ([name, value] pairs in order, Host left out) and body (base64, or null).
// Exits 1 and says what differs.
import { toJsonObject } from 'curlconverter';
import { readFileSync } from 'node:fs';

const [command, expectedFile] = process.argv.slice(2);
const expected = JSON.parse(readFileSync(expectedFile, 'utf8'));
const parsed = toJsonObject(command);
const problems = [];
if (parsed.method.toUpperCase() !== expected.method)
  problems.push(`method ${parsed.method} != ${expected.method}`);
if (parsed.raw_url !== expected.url) problems.push(`url ${parsed.raw_url} != ${expected.url}`);
// curlconverter keeps headers by name; the request's own order is checked by the byte test.
// The body's length is the data's: the byte test checks where it stands, and curlconverter
// keeps it only when the command names it, so it is left out on both sides.
const got = Object.entries(parsed.headers || {})
  .map(([n, v]) => [n.toLowerCase(), v])
  .filter(([n]) => n !== 'content-length');
const want = expected.headers
  .map(([n, v]) => [n.toLowerCase(), Buffer.from(v, 'base64').toString('latin1')])
  .filter(([n]) => n !== 'content-length');
const key = (h) => JSON.stringify(h);
for (const h of want)
  if (!got.some((g) => key(g) === key(h))) problems.push(`missing header ${key(h)}`);
for (const g of got)
  if (!want.some((h) => key(g) === key(h))) problems.push(`extra header ${key(g)}`);
const body = expected.body === null ? undefined : Buffer.from(expected.body, 'base64').toString('latin1');
if ((parsed.data ?? undefined) !== body) problems.push(`body ${parsed.data} != ${body}`);
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
