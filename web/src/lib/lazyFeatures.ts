// What an answer may need beyond markdown: highlight grammars, KaTeX for formulas and mermaid
// for diagrams. Each is fetched only when an answer first asks for it; until it arrives the
// renderer leaves a placeholder marked data-wait, which upgradeWaiting() fills in place, so
// that an arrival touches those few elements and never re-renders a whole message.
import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/core';

type Grammar = Parameters<typeof hljs.registerLanguage>[1];
type Loader = () => Promise<{ default: Grammar }>;

const LANGUAGES: Record<string, Loader> = {
  bash: () => import('highlight.js/lib/languages/bash'),
  c: () => import('highlight.js/lib/languages/c'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  css: () => import('highlight.js/lib/languages/css'),
  go: () => import('highlight.js/lib/languages/go'),
  java: () => import('highlight.js/lib/languages/java'),
  javascript: () => import('highlight.js/lib/languages/javascript'),
  json: () => import('highlight.js/lib/languages/json'),
  python: () => import('highlight.js/lib/languages/python'),
  rust: () => import('highlight.js/lib/languages/rust'),
  sql: () => import('highlight.js/lib/languages/sql'),
  typescript: () => import('highlight.js/lib/languages/typescript'),
  xml: () => import('highlight.js/lib/languages/xml'),
  yaml: () => import('highlight.js/lib/languages/yaml'),
};
const ALIASES: Record<string, string> = {
  sh: 'bash', shell: 'bash', 'c++': 'cpp', js: 'javascript', ts: 'typescript', py: 'python',
  html: 'xml', yml: 'yaml', rs: 'rust', golang: 'go',
};

// A feature is 'katex', 'mermaid' or a grammar's name.
type Listener = (feature: string) => void;
const loading = new Map<string, Promise<void>>();
const listeners = new Set<Listener>();

// Calls back with the feature's name whenever one arrives; returns the function that stops the calls.
export function onFeatureLoaded(callback: Listener): () => void {
  listeners.add(callback);
  return () => listeners.delete(callback);
}

function load(feature: string, fetch: () => Promise<void>): void {
  if (loading.has(feature)) return;
  loading.set(
    feature,
    fetch()
      .then(() => {
        for (const l of listeners) l(feature);
      })
      .catch(() => {}),
  );
}

// Resolves once the feature is in (or failed to come); undefined when nobody asked for it.
export function whenLoaded(feature: string): Promise<void> | undefined {
  return loading.get(feature);
}

export function languageOf(info: string): string | undefined {
  const name = info.trim().split(/\s+/)[0]?.toLowerCase() ?? '';
  const lang = ALIASES[name] ?? name;
  return lang in LANGUAGES ? lang : undefined;
}

export function grammarReady(lang: string): boolean {
  return hljs.getLanguage(lang) !== undefined;
}

export function requestLanguage(lang: string): void {
  load(lang, () => LANGUAGES[lang]!().then((m) => hljs.registerLanguage(lang, m.default)));
}

export function highlight(code: string, lang: string): string {
  return hljs.highlight(code, { language: lang, ignoreIllegals: true }).value;
}

type Katex = typeof import('katex').default;
let katex: Katex | null = null;

export function katexReady(): boolean {
  return katex !== null;
}

export function requestKatex(): void {
  load('katex', () => import('katex').then((m) => void (katex = m.default)));
}

// MathML needs no inline styles, so formulas pass the same sanitiser as everything else.
export function texToMathml(tex: string, display: boolean): string {
  return katex!.renderToString(tex, { displayMode: display, output: 'mathml', throwOnError: false, trust: false, maxExpand: 1000 });
}

type Mermaid = typeof import('mermaid').default;
let mermaid: Mermaid | null = null;

export function requestMermaid(): void {
  load('mermaid', () =>
    import('mermaid').then((m) => {
      mermaid = m.default;
      mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', htmlLabels: false, flowchart: { htmlLabels: false } });
    }),
  );
}

// A diagram becomes an image: an SVG shown through <img> runs no script and its styles stay
// inside it. Drawn once per source.
const diagrams = new Map<string, Promise<string | null>>();
let diagramCount = 0;

function diagramOf(source: string): Promise<string | null> {
  let made = diagrams.get(source);
  if (!made) {
    const id = `mermaid-diagram-${++diagramCount}`;
    made = mermaid!
      .render(id, source)
      .then(({ svg }) => {
        const clean = DOMPurify.sanitize(svg, { USE_PROFILES: { svg: true, svgFilters: true }, ADD_TAGS: ['style'] });
        return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(clean)}`;
      })
      .catch(() => {
        // A source it cannot draw stays shown as code; what mermaid left behind goes.
        for (const left of [document.getElementById(id), document.getElementById(`d${id}`)]) left?.remove();
        return null;
      });
    diagrams.set(source, made);
  }
  return made;
}

export interface Sanitizer {
  (html: string): string;
}

// Fills the placeholders under root whose feature is in. Returns whether anything changed
// (the caller may then keep the new HTML); diagrams, drawn asynchronously, call `changed`.
export function upgradeWaiting(root: ParentNode, sanitize: Sanitizer, changed: () => void): boolean {
  let any = false;
  for (const el of root.querySelectorAll<HTMLElement>('[data-wait]')) {
    const kind = el.dataset.wait;
    if (kind === 'code') {
      const lang = el.dataset.lang ?? '';
      if (!grammarReady(lang)) continue;
      el.innerHTML = sanitize(highlight(el.textContent ?? '', lang));
    } else if (kind === 'math') {
      if (!katex) continue;
      el.innerHTML = sanitize(texToMathml(el.textContent ?? '', el.dataset.display === '1'));
    } else if (kind === 'mermaid') {
      if (!mermaid) continue;
      const source = el.querySelector('code')?.textContent ?? '';
      el.removeAttribute('data-wait');
      void diagramOf(source).then((url) => {
        if (!url || !el.isConnected) return;
        const img = document.createElement('img');
        img.className = 'mermaid-diagram';
        img.alt = source;
        img.src = url;
        el.replaceChildren(img);
        changed();
      });
      continue;
    } else continue;
    el.removeAttribute('data-wait');
    any = true;
  }
  return any;
}
