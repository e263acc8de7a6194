// @vitest-environment node
// The build must run on Debian bookworm's own Node.js (18.19): every package of the lock
// that the build installs accepts it. Only the browser tests' driver may want more.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const BOOKWORM_NODE: [number, number, number] = [18, 19, 0];
const TEST_ONLY = new Set(['node_modules/playwright-core']);

type Version = [number, number, number];

function parse(v: string): Version {
  const [a = 0, b = 0, c = 0] = v.replace(/^v/, '').split('.').map((x) => Number(x));
  return [a, b, c];
}
function compare(a: Version, b: Version): number {
  for (let i = 0; i < 3; i++) if (a[i] !== b[i]) return a[i]! - b[i]!;
  return 0;
}

// The range forms engines fields use: ">=x", "^x", "x" and "a || b", spaces allowed.
function accepts(range: string, version: Version): boolean {
  return range.split('||').some((part) => {
    const p = part.trim().replace(/\s+/g, '');
    if (p === '' || p === '*') return true;
    const m = /^(>=|\^|)(v?[\d.]+)$/.exec(p);
    if (!m) throw new Error(`range form not understood: ${range}`);
    const base = parse(m[2]!);
    const given = m[2]!.replace(/^v/, '').split('.').length;
    if (m[1] === '>=') return compare(version, base) >= 0;
    if (m[1] === '^') return version[0] === base[0] && compare(version, base) >= 0;
    // A bare version: the parts given must match.
    return base.slice(0, given).every((n, i) => version[i] === n);
  });
}

describe("Debian's Node.js 18 builds the app", () => {
  it('reads the range forms', () => {
    expect(accepts('^18.0.0 || ^20.0.0 || >=22.0.0', [18, 19, 0])).toBe(true);
    expect(accepts('^20.19.0 || >=22.12.0', [18, 19, 0])).toBe(false);
    expect(accepts('>= 14.16', [18, 19, 0])).toBe(true);
    expect(accepts('>=20', [18, 19, 0])).toBe(false);
    expect(accepts('>=v12.22.7', [18, 19, 0])).toBe(true);
  });

  it('every package the build installs accepts Node.js 18.19', () => {
    const lock = JSON.parse(readFileSync(fileURLToPath(new URL('../package-lock.json', import.meta.url)), 'utf8')) as {
      packages: Record<string, { engines?: { node?: string } | string[] }>;
    };
    const refused = Object.entries(lock.packages)
      .filter(([path, p]) => path && !TEST_ONLY.has(path) && p.engines && !Array.isArray(p.engines) && p.engines.node)
      .filter(([, p]) => !accepts((p.engines as { node: string }).node, BOOKWORM_NODE))
      .map(([path, p]) => `${path} ${(p.engines as { node: string }).node}`);
    expect(refused).toEqual([]);
  });
});
