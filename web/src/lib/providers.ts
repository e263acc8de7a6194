// The administrator's providers form: one provider as editable texts, its checks (those the
// server makes on saving, shown before it is asked) and the "providers" group it is saved in.
import type { Provider, ProviderKind, SettingsGroup } from '../api/http';
import type { Problem, Problems } from './settings';

export const PROVIDER_KINDS: readonly ProviderKind[] = ['openai', 'azure', 'anthropic', 'gemini'];
export const NAME_LENGTH = 64;

export interface ProviderForm {
  name: string;
  kind: ProviderKind;
  base_url: string;
  proxy: string;
  models: string; // separated by commas, blanks or line breaks
}

export function emptyForm(): ProviderForm {
  return { name: '', kind: 'openai', base_url: '', proxy: '', models: '' };
}

export function formOf(p: Provider): ProviderForm {
  return { name: p.name, kind: p.kind, base_url: p.base_url, proxy: p.proxy, models: p.models.join(', ') };
}

export function modelList(text: string): string[] {
  return [...new Set(text.split(/[\s,]+/).filter((m) => m !== '' && m !== '-'))];
}

export function providerOf(f: ProviderForm): Provider {
  return { name: f.name.trim(), kind: f.kind, base_url: f.base_url.trim(), proxy: f.proxy.trim(), models: modelList(f.models) };
}

// `others`: the names of the other providers, which this one may not take.
export function checkProvider(f: ProviderForm, others: string[]): Problems<ProviderForm> & { taken?: boolean } {
  const problems: Problems<ProviderForm> & { taken?: boolean } = {};
  const required: Problem = { code: 'required' };
  const name = f.name.trim();
  if (!name) problems.name = required;
  else if (name.length > NAME_LENGTH) problems.name = { code: 'length', max: NAME_LENGTH };
  else if (others.includes(name)) problems.taken = true;
  if (!PROVIDER_KINDS.includes(f.kind)) problems.kind = required;
  if (!/^https?:\/\/\S+$/.test(f.base_url.trim())) problems.base_url = f.base_url.trim() ? { code: 'url' } : required;
  if (modelList(f.models).length === 0) problems.models = required;
  return problems;
}

export function hasProblems(p: object): boolean {
  return Object.keys(p).length > 0;
}

// The stored group's providers; members of unknown shape are left out.
export function providersOf(group: SettingsGroup): Provider[] {
  const list = group.providers;
  if (!Array.isArray(list)) return [];
  return list.filter((p): p is Provider => typeof p === 'object' && p !== null && typeof (p as Provider).name === 'string').map((p) => ({
    name: p.name,
    kind: p.kind,
    base_url: typeof p.base_url === 'string' ? p.base_url : '',
    proxy: typeof p.proxy === 'string' ? p.proxy : '',
    models: Array.isArray(p.models) ? p.models.filter((m) => typeof m === 'string') : [],
  }));
}

export function providersGroup(stored: SettingsGroup, providers: Provider[]): SettingsGroup {
  return { ...stored, providers };
}
