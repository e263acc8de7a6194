// An account's expiry as the date field of the users page shows it, and back: the end of
// the chosen day in the browser's time zone, in Unix seconds; 0 is "never".
export function expiryToDate(seconds: number): string {
  if (!seconds || seconds <= 0) return '';
  const d = new Date(seconds * 1000);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// null for a text that is no date.
export function dateToExpiry(date: string): number | null {
  if (date === '') return 0;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date);
  if (!m) return null;
  const [y, mo, d] = [Number(m[1]), Number(m[2]), Number(m[3])];
  const end = new Date(y, mo - 1, d, 23, 59, 59);
  if (end.getFullYear() !== y || end.getMonth() !== mo - 1 || end.getDate() !== d) return null;
  return Math.floor(end.getTime() / 1000);
}

// A whole number of calls to add, not 0, within the server's step; null otherwise.
export const MAX_CALLS_STEP = 1_000_000_000;
export function callsToAdd(text: string): number | null {
  const v = text.trim();
  if (!/^[+-]?\d+$/.test(v)) return null;
  const n = Number(v);
  return n !== 0 && Math.abs(n) <= MAX_CALLS_STEP ? n : null;
}
