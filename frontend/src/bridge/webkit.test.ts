import { describe, expect, it } from 'vitest';
import { WebKitTransport, findMessageHandler, type NativeHooks } from './webkit';

function setup() {
  const sent: string[] = [];
  const handler = { postMessage: (m: string) => sent.push(m) };
  const target: { __orvoBridge?: NativeHooks } = {};
  const t = new WebKitTransport(handler, target);
  return { t, sent, native: target.__orvoBridge! };
}

describe('WebKitTransport', () => {
  it('matches answers to their calls by id, also out of order', async () => {
    const { t, sent, native } = setup();
    const a = t.call('GetAppInfo', []);
    const b = t.call('Fails', [1, 'x']);
    const msgs = sent.map((s) => JSON.parse(s));
    expect(msgs[0]).toEqual({ kind: 'call', id: 1, method: 'GetAppInfo', args: [] });
    expect(msgs[1]).toEqual({ kind: 'call', id: 2, method: 'Fails', args: [1, 'x'] });
    native.resolve(2, false, 'common.something_wrong');
    native.resolve(1, true, { version: '1.6.1' });
    native.resolve(1, true, 'late duplicate is ignored');
    await expect(a).resolves.toEqual({ version: '1.6.1' });
    await expect(b).rejects.toThrow('common.something_wrong');
  });

  it('spreads event payload values over the callback and stops after unsubscribe', () => {
    const { t, native } = setup();
    const got: unknown[][] = [];
    const off = t.on('deep-link', (...p) => got.push(p));
    native.emit('deep-link', [{ kind: 'add', value: 'acme' }]);
    native.emit('other', [1]);
    off();
    native.emit('deep-link', [{ kind: 'add', value: 'later' }]);
    expect(got).toEqual([[{ kind: 'add', value: 'acme' }]]);
  });

  it('is chosen only when the window registered its handler', () => {
    expect(findMessageHandler({})).toBeUndefined();
    expect(findMessageHandler({ webkit: { messageHandlers: {} } })).toBeUndefined();
    const h = { postMessage: () => {} };
    expect(findMessageHandler({ webkit: { messageHandlers: { orvo: h } } })).toBe(h);
  });
});
