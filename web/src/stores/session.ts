// Who is signed in. The session id of the login answer is kept in localStorage so that a
// reload stays signed in, after the server has confirmed it.
import { reactive } from 'vue';
import { api, ApiError, setSessionId, type LoginData } from '../api/http';

const SESSION_KEY = 'vesperine.session';

export interface SignedInUser {
  sessionId: string;
  userId: number;
  username: string;
  nickname: string;
  avatar: string;
}

export const session = reactive({
  user: null as SignedInUser | null,
  checking: true,
  notice: '', // why the user was sent back to the login page
});

function remember(user: SignedInUser): void {
  localStorage.setItem(SESSION_KEY, JSON.stringify(user));
  setSessionId(user.sessionId);
  session.user = user;
}

function forget(): void {
  localStorage.removeItem(SESSION_KEY);
  setSessionId('');
  session.user = null;
}

function stored(): SignedInUser | null {
  try {
    const v = JSON.parse(localStorage.getItem(SESSION_KEY) ?? 'null') as SignedInUser | null;
    return v && typeof v.sessionId === 'string' && typeof v.userId === 'number' ? v : null;
  } catch {
    return null;
  }
}

// Confirms the stored session with the server; a mismatch signs out.
export async function restoreSession(): Promise<void> {
  const saved = stored();
  session.checking = true;
  try {
    if (!saved) return;
    setSessionId(saved.sessionId);
    const s = await api.session();
    if (s && s.session_id === saved.sessionId && s.user_id === saved.userId) remember(saved);
    else forget();
  } catch {
    forget();
  } finally {
    session.checking = false;
  }
}

// true while the session is still known to the server; false sends the user to the login page.
export async function sessionStillValid(): Promise<boolean> {
  const user = session.user;
  if (!user) return false;
  try {
    const s = await api.session();
    return s?.session_id === user.sessionId;
  } catch (e) {
    if (e instanceof ApiError && e.notAuthorized) return false;
    throw e;
  }
}

export async function login(username: string, password: string): Promise<void> {
  const data: LoginData = await api.login(username, password);
  session.notice = '';
  remember({
    sessionId: data.session_id,
    userId: data.id,
    username: data.username,
    nickname: data.nickname,
    avatar: data.avatar,
  });
}

export async function register(username: string, password: string): Promise<void> {
  await api.register(username, password);
  await login(username, password);
}

export function updateShownProfile(nickname: string, avatar: string): void {
  if (!session.user) return;
  remember({ ...session.user, nickname, avatar });
}

export async function logout(): Promise<void> {
  try {
    await api.logout();
  } catch {
    // Signed out locally all the same.
  }
  forget();
}

export function sessionEnded(message: string): void {
  forget();
  session.notice = message;
}
