// Reads a HAR file with independent readers: node check-har.mjs <file.har> [replay]
// Validates it against the HAR 1.2 schema (har-validator); with "replay", prints for every
// entry the curl command that httpsnippet makes of its request, one JSON string a line.
// Exits 1 and says what is wrong.
import validator from 'har-validator';
import { HTTPSnippet } from 'httpsnippet';
import { readFileSync } from 'node:fs';

const [file, mode] = process.argv.slice(2);
const har = JSON.parse(readFileSync(file, 'utf8'));
try {
  await validator.har(har);
} catch (e) {
  console.error(JSON.stringify(e.errors ?? e.message, null, 1));
  process.exit(1);
}
if (har.log.creator.name !== 'Quorvel') {
  console.error(`creator ${har.log.creator.name}`);
  process.exit(1);
}
if (mode === 'replay') {
  for (const entry of har.log.entries) {
    const command = new HTTPSnippet(entry.request).convert('shell', 'curl');
    console.log(JSON.stringify(command));
  }
}
