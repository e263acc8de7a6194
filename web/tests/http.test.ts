import { afterEach, describe, expect, it, vi } from 'vitest';
import { api, ApiError, NetworkError } from '../src/api/http';

function answer(body: string, status = 200) {
  vi.stubGlobal('fetch', vi.fn(async () => new Response(body, { status })));
}
afterEach(() => vi.unstubAllGlobals());

describe('API envelope', () => {
  it('hands back the data of a success', async () => {
    answer('{"code":0,"data":["gpt-4"]}');
    await expect(api.models()).resolves.toEqual(['gpt-4']);
  });

  it("raises the server's own message, and marks a missing login", async () => {
    answer('{"code":1,"message":"用户名不存在"}');
    await expect(api.login('x', 'y')).rejects.toMatchObject({ message: '用户名不存在', notAuthorized: false });
    answer('{"code":400,"message":"Not Authorized"}');
    await expect(api.chats(1)).rejects.toMatchObject({ notAuthorized: true });
  });

  it.each([
    ['an HTML page', '<html>oops</html>', 200],
    ['a JSON array', '[1,2]', 200],
    ['an object without a code', '{"data":1}', 200],
    ['a 404 page', 'not found', 404],
  ])('turns %s into a clear error', async (_, body, status) => {
    answer(body, status);
    const e = await api.models().catch((x: unknown) => x);
    expect(e).toBeInstanceOf(ApiError);
    expect((e as Error).message).toMatch(/unexpected answer/);
  });

  it('refuses a list that is not a list, and a login answer without a session id', async () => {
    answer('{"code":0,"data":{"a":1}}');
    await expect(api.chats(1)).rejects.toBeInstanceOf(ApiError);
    answer('{"code":0,"data":{"id":1}}');
    await expect(api.login('a', 'b')).rejects.toBeInstanceOf(ApiError);
    answer('{"code":0,"data":["chat"]}');
    await expect(api.settings('chat')).rejects.toBeInstanceOf(ApiError);
  });

  it('a key page with no rows has an empty list', async () => {
    answer('{"code":0,"data":{"items":null,"page":3,"page_size":20,"total":25,"total_page":2}}');
    await expect(api.apiKeys(3, 20)).resolves.toMatchObject({ items: [], total: 25, total_page: 2 });
  });

  it('tells an unreachable server (gateway error, failed fetch) from a failure answer', async () => {
    answer('<html>Bad Gateway</html>', 502);
    await expect(api.session()).rejects.toBeInstanceOf(NetworkError);
    vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))));
    await expect(api.session()).rejects.toBeInstanceOf(NetworkError);
  });
});

describe('export downloads', () => {
  const file = (body: string, type: string, status = 200, disposition?: string) =>
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(body, { status, headers: { 'Content-Type': type, ...(disposition ? { 'Content-Disposition': disposition } : {}) } })),
    );

  it('hands back the file as sent, a JSON export included, with its name', async () => {
    file('# Chat\n', 'text/markdown; charset=utf-8', 200, 'attachment; filename="chat.md"');
    await expect(api.exportChat('c1', 'markdown')).resolves.toEqual({ name: 'chat.md', type: 'text/markdown; charset=utf-8', text: '# Chat\n' });
    file('{"version":1,"chats":[]}', 'application/json', 200);
    await expect(api.exportAll()).resolves.toMatchObject({ name: '', text: '{"version":1,"chats":[]}' });
  });

  it('raises the failure envelope, and a missing login, instead of saving it as the file', async () => {
    file('{"code":1,"message":"会话不存在"}', 'application/json');
    await expect(api.exportChat('other', 'json')).rejects.toMatchObject({ message: '会话不存在' });
    file('{"code":400,"message":"Not Authorized"}', 'application/json');
    await expect(api.exportAll()).rejects.toMatchObject({ notAuthorized: true });
    file('<html>Bad Gateway</html>', 'text/html', 502);
    await expect(api.exportAll()).rejects.toBeInstanceOf(NetworkError);
  });
});
