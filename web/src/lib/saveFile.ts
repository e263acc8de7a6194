// Files the app hands to the browser to save: an export of the server's, named after the
// chat when the server names it not.
export type ExportFormat = 'markdown' | 'json';

const UNSAFE = /[\\/:*?"<>|\u0000-\u001f\u007f]+/g;

export function exportName(title: string, format: ExportFormat): string {
  const base = title.replace(UNSAFE, '_').replace(/^[\s.]+|[\s.]+$/g, '').slice(0, 80) || 'chat';
  return `${base}.${format === 'markdown' ? 'md' : 'json'}`;
}

export function saveFile(name: string, type: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.rel = 'noopener';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10_000);
}
