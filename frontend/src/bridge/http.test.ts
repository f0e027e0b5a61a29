import { describe, expect, it, vi } from 'vitest';
import { HttpTransport, TOKEN_KEY, takeToken } from './http';

function response(status: number, body: string): Response {
  return new Response(body, { status, headers: { 'Content-Type': 'application/json' } });
}

describe('takeToken', () => {
  it('moves the token from the address into session storage once', () => {
    window.sessionStorage.clear();
    window.history.replaceState(null, '', '/?token=abc_DEF-123#/home');
    expect(takeToken(window.location, window.sessionStorage, window.history)).toBe('abc_DEF-123');
    expect(window.location.search).toBe('');
    expect(window.location.hash).toBe('#/home');
    expect(window.sessionStorage.getItem(TOKEN_KEY)).toBe('abc_DEF-123');
    // A reload without the query keeps the stored token.
    expect(takeToken(window.location, window.sessionStorage, window.history)).toBe('abc_DEF-123');
  });
});

describe('HttpTransport.call', () => {
  it('posts method and args with the bearer token and returns the result', async () => {
    const fetchFn = vi.fn(async () => response(200, '{"version":"1.6.1"}'));
    const t = new HttpTransport('tok', fetchFn as unknown as typeof fetch);
    await expect(t.call('GetAppInfo', [])).resolves.toEqual({ version: '1.6.1' });
    const [url, init] = fetchFn.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe('/api/call');
    expect(init.method).toBe('POST');
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer tok');
    expect(JSON.parse(init.body as string)).toEqual({ method: 'GetAppInfo', args: [] });
  });

  it('turns every failure status into a rejected call with the server text', async () => {
    const cases: [number, string, string][] = [
      [422, '{"error":"common.something_wrong"}', 'common.something_wrong'],
      [404, '{"error":"unknown method X"}', 'unknown method X'],
      [401, '{"error":"unauthorized"}', 'unauthorized'],
      [500, '', 'X: failed (500)'],
    ];
    for (const [status, body, msg] of cases) {
      const t = new HttpTransport('tok', (async () => response(status, body)) as unknown as typeof fetch);
      await expect(t.call('X', [])).rejects.toThrow(msg);
    }
  });

  it('returns null for operations without a result', async () => {
    const t = new HttpTransport('tok', (async () => response(200, 'null')) as unknown as typeof fetch);
    await expect(t.call('Nothing', [])).resolves.toBeNull();
  });
});

describe('HttpTransport events', () => {
  it('delivers streamed events to subscribers with their payload values', async () => {
    const enc = new TextEncoder();
    let push!: (s: string) => void;
    const body = new ReadableStream<Uint8Array>({
      start(c) {
        push = (s) => c.enqueue(enc.encode(s));
      },
    });
    const fetchFn = vi.fn(async (url: string) =>
      url.endsWith('/api/events') ? new Response(body, { status: 200 }) : response(200, 'null'),
    );
    const t = new HttpTransport('tok', fetchFn as unknown as typeof fetch);
    const got: unknown[][] = [];
    t.on('subscriptions-updated', (...p) => got.push(p));
    await t.ready();
    push(': connected\n\nevent: subscriptions-updated\ndata: ["acme"]\n\nevent: other\ndata: [1]\n\n');
    await vi.waitFor(() => expect(got).toEqual([['acme']]));
    const [, init] = fetchFn.mock.calls[0] as unknown as [string, RequestInit];
    expect((init.headers as Record<string, string>).Authorization).toBe('Bearer tok');
  });
});
