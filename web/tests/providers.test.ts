import { describe, expect, it } from 'vitest';
import { checkProvider, emptyForm, modelList, providerOf, providersOf } from '../src/lib/providers';

describe('provider form', () => {
  const good = { name: 'team', kind: 'anthropic' as const, base_url: 'https://api.anthropic.com', proxy: '', models: 'claude-sonnet-4, claude-' };

  it('takes models separated by commas, blanks and lines, each once', () => {
    expect(modelList(' a, b\nc  a,-, ')).toEqual(['a', 'b', 'c']);
    expect(providerOf({ ...good, name: ' team ' })).toEqual({
      name: 'team',
      kind: 'anthropic',
      base_url: 'https://api.anthropic.com',
      proxy: '',
      models: ['claude-sonnet-4', 'claude-'],
    });
  });

  it('checks what the server checks', () => {
    expect(checkProvider(good, ['other'])).toEqual({});
    expect(checkProvider(emptyForm(), [])).toEqual({ name: { code: 'required' }, base_url: { code: 'required' }, models: { code: 'required' } });
    expect(checkProvider({ ...good, base_url: 'ftp://x' }, [])).toEqual({ base_url: { code: 'url' } });
    expect(checkProvider(good, ['team'])).toEqual({ taken: true });
    expect(checkProvider({ ...good, name: 'x'.repeat(65) }, [])).toEqual({ name: { code: 'length', max: 64 } });
  });

  it('reads a stored group, leaving out what is not a provider', () => {
    expect(providersOf({})).toEqual([]);
    expect(providersOf({ providers: [null, 7, { name: 'a', kind: 'gemini', base_url: 'https://g', models: ['m', 3] }] })).toEqual([
      { name: 'a', kind: 'gemini', base_url: 'https://g', proxy: '', models: ['m'] },
    ]);
  });
});
