// The administrator's two settings forms: the "chat" and "system" groups as editable
// texts, their checks, and the group objects they are saved as. A group is saved whole,
// so members this form does not know are carried over from what was stored.
import type { SettingsGroup } from '../api/http';

export type Problem =
  | { code: 'required' }
  | { code: 'url' }
  | { code: 'number' }
  | { code: 'integer' }
  | { code: 'range'; min: number; max: number }
  | { code: 'length'; max: number };

export type Problems<F> = Partial<Record<keyof F, Problem>>;

export const LIMITS = {
  temperature: { min: 0, max: 2 },
  maxTokens: { min: 1, max: 1_000_000 },
  userInitCalls: { min: 1, max: 1_000_000_000 },
  titleLength: 100,
};

export interface ChatForm {
  api_url: string;
  model: string;
  temperature: string;
  max_tokens: string;
  enable_context: boolean;
  enable_history: boolean;
  api_key: string;
}

export interface SystemForm {
  title: string;
  admin_title: string;
  models: string[];
  user_init_calls: string;
}

function text(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

function numberText(v: unknown): string {
  return typeof v === 'number' && Number.isFinite(v) ? String(v) : '';
}

// An http or https address that the browser's URL parser accepts, with a host.
export function checkUrl(value: string): Problem | undefined {
  const v = value.trim();
  if (!v) return { code: 'required' };
  let url: URL;
  try {
    url = new URL(v);
  } catch {
    return { code: 'url' };
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || !url.hostname) return { code: 'url' };
  return undefined;
}

export function checkNumber(
  value: string,
  { min, max, integer }: { min: number; max: number; integer?: boolean },
): Problem | undefined {
  const v = value.trim();
  if (!v) return { code: 'required' };
  // Number() takes "0x10", "1e3" and " "; only plain decimals are meant here.
  if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(v)) return { code: 'number' };
  const n = Number(v);
  if (integer && !Number.isInteger(n)) return { code: 'integer' };
  if (n < min || n > max) return { code: 'range', min, max };
  return undefined;
}

function checkLength(value: string, max: number): Problem | undefined {
  return [...value].length > max ? { code: 'length', max } : undefined;
}

function clean<F>(problems: Problems<F>): Problems<F> {
  for (const k of Object.keys(problems) as (keyof F)[]) if (!problems[k]) delete problems[k];
  return problems;
}

export function chatForm(group: SettingsGroup): ChatForm {
  return {
    api_url: text(group.api_url),
    model: text(group.model),
    temperature: numberText(group.temperature),
    max_tokens: numberText(group.max_tokens),
    enable_context: group.enable_context === true,
    enable_history: group.enable_history === true,
    api_key: text(group.api_key),
  };
}

export function checkChat(form: ChatForm): Problems<ChatForm> {
  return clean<ChatForm>({
    api_url: checkUrl(form.api_url),
    model: form.model.trim() ? undefined : { code: 'required' },
    temperature: checkNumber(form.temperature, LIMITS.temperature),
    max_tokens: checkNumber(form.max_tokens, { ...LIMITS.maxTokens, integer: true }),
  });
}

// The group to save: the stored object with this form's members replaced. Call only
// with a form that checkChat passed.
export function chatGroup(stored: SettingsGroup, form: ChatForm): SettingsGroup {
  return {
    ...stored,
    api_url: form.api_url.trim(),
    model: form.model.trim(),
    temperature: Number(form.temperature.trim()),
    max_tokens: Number(form.max_tokens.trim()),
    enable_context: form.enable_context,
    enable_history: form.enable_history,
    api_key: form.api_key.trim(),
  };
}

// What the server does without a "system" group, or with a member missing: every model
// is offered and a new account starts with 1000 calls.
export interface SystemDefaults {
  models: string[];
  userInitCalls: number;
}
export const DEFAULT_USER_INIT_CALLS = 1000;

// The form shows what is in effect: a stored member where there is one, else the default.
export function systemForm(group: SettingsGroup, defaults: SystemDefaults = { models: [], userInitCalls: DEFAULT_USER_INIT_CALLS }): SystemForm {
  const stored = Array.isArray(group.models) ? group.models.filter((m): m is string => typeof m === 'string') : null;
  const calls = group.user_init_calls;
  return {
    title: text(group.title),
    admin_title: text(group.admin_title),
    models: stored && stored.length ? stored : [...defaults.models],
    user_init_calls: typeof calls === 'number' && Number.isFinite(calls) && calls > 0 ? String(calls) : String(defaults.userInitCalls),
  };
}

export function checkSystem(form: SystemForm): Problems<SystemForm> {
  return clean<SystemForm>({
    title: checkLength(form.title.trim(), LIMITS.titleLength),
    admin_title: checkLength(form.admin_title.trim(), LIMITS.titleLength),
    user_init_calls: checkNumber(form.user_init_calls, { ...LIMITS.userInitCalls, integer: true }),
  });
}

export function systemGroup(stored: SettingsGroup, form: SystemForm): SettingsGroup {
  return {
    ...stored,
    title: form.title.trim(),
    admin_title: form.admin_title.trim(),
    models: [...new Set(form.models.map((m) => m.trim()).filter(Boolean))],
    user_init_calls: Number(form.user_init_calls.trim()),
  };
}
