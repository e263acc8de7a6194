// @vitest-environment node
// Every fixed notice of the chat socket has its English text in the app.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { expect, it } from 'vitest';
import { isKnownServerText, serverText } from '../src/lib/serverText';

it('knows every notice of the chat engine', () => {
  const header = readFileSync(fileURLToPath(new URL('../../src/chat/notices.hpp', import.meta.url)), 'utf8');
  // Adjacent literals of one constant are joined, as the compiler does.
  const notices = [...header.matchAll(/(k\w+)\s*=\s*((?:\s*"[^"]*")+);/g)].map(([, name, body]) => ({
    name: name!,
    text: [...body!.matchAll(/"([^"]*)"/g)].map((m) => m[1]).join(''),
  }));
  expect(notices.length).toBeGreaterThan(10);
  // The image and the bare prefix of upstream failures are no sentences of their own.
  const sentences = notices.filter((n) => n.name !== 'kContact' && n.name !== 'kUpstreamPrefix');
  expect(sentences.filter((n) => !isKnownServerText(n.text)).map((n) => n.name)).toEqual([]);
  for (const n of sentences) expect(serverText(n.text, 'en')).not.toMatch(/[\u4e00-\u9fff]/);
});
