// The site title of the "system" settings group: the page title and the name in the top
// bar. Reading it needs a login, so the last one seen is kept for the next visit.
import { reactive } from 'vue';
import { api, ApiError, type SystemSettings } from '../api/http';

const TITLE_KEY = 'vesperine.title';
const DEFAULT_TITLE = 'Vesperine';

export const site = reactive({
  title: localStorage.getItem(TITLE_KEY) ?? '',
  adminTitle: '',
});

export function showSiteSettings(s: SystemSettings): void {
  site.title = typeof s.title === 'string' ? s.title.trim() : '';
  site.adminTitle = typeof s.admin_title === 'string' ? s.admin_title.trim() : '';
  if (site.title) localStorage.setItem(TITLE_KEY, site.title);
  else localStorage.removeItem(TITLE_KEY);
  applyTitle();
}

export function applyTitle(): void {
  document.title = site.title || DEFAULT_TITLE;
}

export async function loadSiteSettings(): Promise<void> {
  try {
    showSiteSettings(await api.settings('system'));
  } catch (e) {
    // No "system" group yet: the default title. Not signed in or no network: keep what is shown.
    if (e instanceof ApiError && e.code !== 0 && !e.notAuthorized) showSiteSettings({});
  }
}
