// The app's few addresses: the chat app at "/" and the administration under "/admin".
// The server side (nginx) answers every path with the same page.
import { ref } from 'vue';

export const path = ref(location.pathname);

window.addEventListener('popstate', () => {
  path.value = location.pathname;
});

export function navigate(to: string): void {
  if (to !== location.pathname) history.pushState(null, '', to);
  path.value = to;
}

export function isAdminPath(p: string): boolean {
  return p === '/admin' || p.startsWith('/admin/');
}
