import { describe, expect, it } from 'vitest';
import {
  chatForm,
  chatGroup,
  checkChat,
  checkNumber,
  checkSystem,
  checkUrl,
  systemForm,
  systemGroup,
} from '../src/lib/settings';

describe('checkUrl', () => {
  it.each([
    ['https://api.openai.com/v1/chat/completions', undefined],
    ['http://127.0.0.1:8080/v1/chat/completions', undefined],
    ['  https://example.com/x  ', undefined],
    ['', 'required'],
    ['   ', 'required'],
    ['api.openai.com/v1', 'url'],
    ['ftp://example.com/', 'url'],
    ['javascript:alert(1)', 'url'],
    ['https://', 'url'],
    ['http://exa mple.com/', 'url'],
  ])('%j', (value, code) => {
    expect(checkUrl(value)?.code).toBe(code);
  });
});

describe('checkNumber', () => {
  const temperature = { min: 0, max: 2 };
  const calls = { min: 1, max: 1000, integer: true };
  it.each([
    ['0', temperature, undefined],
    ['2', temperature, undefined],
    ['0.7', temperature, undefined],
    ['.5', temperature, undefined],
    ['2.01', temperature, 'range'],
    ['-0.1', temperature, 'range'],
    ['', temperature, 'required'],
    ['abc', temperature, 'number'],
    ['0x1', temperature, 'number'],
    ['1e0', temperature, 'number'],
    ['Infinity', temperature, 'number'],
    ['1 2', temperature, 'number'],
    ['50', calls, undefined],
    [' 50 ', calls, undefined],
    ['50.5', calls, 'integer'],
    ['0', calls, 'range'],
    ['1001', calls, 'range'],
  ])('%j in %j', (value, limits, code) => {
    expect(checkNumber(value, limits)?.code).toBe(code);
  });

  it('names the range it wants', () => {
    expect(checkNumber('9', { min: 1, max: 5 })).toEqual({ code: 'range', min: 1, max: 5 });
  });
});

describe('the chat group', () => {
  const stored = {
    api_url: 'https://api.openai.com/v1/chat/completions',
    model: 'gpt-3.5-turbo',
    temperature: 0.7,
    max_tokens: 1024,
    enable_context: true,
    enable_history: false,
    api_key: 'sk-secret',
    kept_member: { a: 1 },
  };

  it('a stored group reads into the form and saves back unchanged', () => {
    const form = chatForm(stored);
    expect(form).toEqual({
      api_url: stored.api_url,
      model: 'gpt-3.5-turbo',
      temperature: '0.7',
      max_tokens: '1024',
      enable_context: true,
      enable_history: false,
      api_key: 'sk-secret',
    });
    expect(checkChat(form)).toEqual({});
    expect(chatGroup(stored, form)).toEqual(stored);
  });

  it('members of the wrong type read as empty, and every bad field is named', () => {
    const form = chatForm({ api_url: 5, model: null, temperature: '0.7', max_tokens: 'many', enable_context: 'yes' });
    expect(form.enable_context).toBe(false);
    expect(checkChat(form)).toEqual({
      api_url: { code: 'required' },
      model: { code: 'required' },
      temperature: { code: 'required' },
      max_tokens: { code: 'required' },
    });
  });

  it('saves numbers as numbers, trimmed texts, and keeps unknown members', () => {
    const form = { ...chatForm(stored), temperature: ' 1.5 ', max_tokens: '2048', api_url: ' http://h/v1 ', api_key: '' };
    expect(chatGroup(stored, form)).toEqual({
      ...stored,
      api_url: 'http://h/v1',
      temperature: 1.5,
      max_tokens: 2048,
      api_key: '',
    });
  });

  it('max tokens must be a whole number from 1', () => {
    expect(checkChat({ ...chatForm(stored), max_tokens: '0' }).max_tokens?.code).toBe('range');
    expect(checkChat({ ...chatForm(stored), max_tokens: '10.5' }).max_tokens?.code).toBe('integer');
  });
});

describe('the system group', () => {
  it('an empty group (never written) shows what is in effect, and a changed title alone saves', () => {
    const all = ['gpt-3.5-turbo', 'gpt-4'];
    const form = systemForm({}, { models: all, userInitCalls: 1000 });
    expect(form).toEqual({ title: '', admin_title: '', models: all, user_init_calls: '1000' });
    form.title = 'Mine';
    expect(checkSystem(form)).toEqual({});
    expect(systemGroup({}, form)).toEqual({ title: 'Mine', admin_title: '', models: all, user_init_calls: 1000 });
  });

  it('members missing, empty or 0 show the defaults; stored ones are kept', () => {
    const defaults = { models: ['a', 'b'], userInitCalls: 1000 };
    const cases: [Record<string, unknown>, string[], string][] = [
      [{ models: null, user_init_calls: 0 }, ['a', 'b'], '1000'],
      [{ models: [], user_init_calls: -3 }, ['a', 'b'], '1000'],
      [{ models: ['b'], user_init_calls: 7 }, ['b'], '7'],
      [{ models: 'b', user_init_calls: '7' }, ['a', 'b'], '1000'],
    ];
    for (const [group, models, calls] of cases) {
      const form = systemForm(group, defaults);
      expect(form.models).toEqual(models);
      expect(form.user_init_calls).toBe(calls);
    }
  });

  it('saves the titles trimmed, the models once each, the calls as a number', () => {
    const stored = { title: 'Old', models: ['gpt-4', 7], user_init_calls: 1000, other: true };
    const form = systemForm(stored);
    expect(form.models).toEqual(['gpt-4']);
    form.title = '  My chat  ';
    form.models = ['gpt-4', ' gpt-4 ', '', 'gpt-3.5-turbo'];
    form.user_init_calls = '50';
    expect(checkSystem(form)).toEqual({});
    expect(systemGroup(stored, form)).toEqual({
      title: 'My chat',
      admin_title: '',
      models: ['gpt-4', 'gpt-3.5-turbo'],
      user_init_calls: 50,
      other: true,
    });
  });

  it('refuses titles over 100 characters, counted as characters, not UTF-16 units', () => {
    const form = { ...systemForm({ user_init_calls: 5 }), title: '😀'.repeat(100) };
    expect(checkSystem(form)).toEqual({});
    form.admin_title = 'x'.repeat(101);
    expect(checkSystem(form)).toEqual({ admin_title: { code: 'length', max: 100 } });
  });
});
