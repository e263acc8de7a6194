// The words for a settings field's problem, in the interface language.
import type { Problem } from '../../lib/settings';
import { t } from '../../i18n';

export function problemText(p: Problem | undefined): string {
  if (!p) return '';
  switch (p.code) {
    case 'required':
      return t('problemRequired');
    case 'url':
      return t('problemUrl');
    case 'number':
      return t('problemNumber');
    case 'integer':
      return t('problemInteger');
    case 'range':
      return t('problemRange', { min: p.min.toLocaleString(), max: p.max.toLocaleString() });
    case 'length':
      return t('problemLength', { max: p.max });
  }
}
