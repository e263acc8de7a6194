// Whether this browser holds the administrator mark. The mark lives in the server's
// cookie session only, so a reload asks the server with an administrator-only read.
import { reactive } from 'vue';
import { api, ApiError } from '../api/http';

export const admin = reactive({
  signedIn: false,
  checking: true,
  notice: '', // why the administrator was sent back to the sign-in form
});

export async function checkAdmin(): Promise<void> {
  admin.checking = true;
  try {
    await api.apiKeys(1, 1);
    admin.signedIn = true;
  } catch {
    admin.signedIn = false;
  } finally {
    admin.checking = false;
  }
}

export async function adminSignIn(username: string, password: string): Promise<void> {
  await api.adminLogin(username, password);
  admin.notice = '';
  admin.signedIn = true;
}

export async function adminSignOut(): Promise<void> {
  try {
    await api.adminLogout();
  } catch {
    // Signed out here all the same.
  }
  admin.signedIn = false;
}

// For the panels: a refused read means the mark is gone (signed out elsewhere, server
// restarted with a new key); anything else is the panel's own error to show.
export function adminLost(e: unknown, notice: string): boolean {
  if (!(e instanceof ApiError) || !e.notAuthorized) return false;
  admin.signedIn = false;
  admin.notice = notice;
  return true;
}
