// The user's own roles among those listed, and the prompt a role record carries.
import type { ChatRole } from '../api/types';

export function isOwnRole(r: ChatRole): boolean {
  return (r.user_id ?? 0) > 0;
}

// The prompt as saved: its own member, else the role's first system message.
export function promptOf(r: ChatRole): string {
  if (typeof r.prompt === 'string') return r.prompt;
  const system = (r.context ?? []).find((m) => m && m.role === 'system');
  return typeof system?.content === 'string' ? system.content : '';
}

// Keys the new-chat form names its choices by: a shared role's own key, an own role's id.
export function roleTestName(r: ChatRole): string {
  return isOwnRole(r) ? `role-own-${r.id}` : `role-${r.key}`;
}
