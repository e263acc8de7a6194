// Every fixed text of the server, notices first among them, has its text in both of the
// app's languages.
import { expect, it } from 'vitest';
import { SERVER_TEXTS, serverText } from '../src/api/texts';

it('knows every text of the server in English and Chinese', () => {
  expect(SERVER_TEXTS.filter((t) => t.use === 'notice').length).toBeGreaterThan(10);
  // The image of a notice is no sentence of its own.
  const sentences = SERVER_TEXTS.filter((t) => t.name !== 'Contact');
  for (const t of sentences) {
    const sent = t.use.endsWith('-prefix') ? `${t.wire}x` : t.wire;
    expect(serverText(sent, 'en'), t.name).not.toMatch(/[\u4e00-\u9fff]/);
    expect(serverText(sent, 'zh'), t.name).toMatch(/[\u4e00-\u9fff]/);
  }
});
