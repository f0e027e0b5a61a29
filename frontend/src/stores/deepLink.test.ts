import { beforeEach, describe, expect, it } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { setTransport } from '../bridge';
import { Listeners, type EventCallback, type Transport } from '../bridge/types';
import { useDeepLinkStore } from './deepLink';

// A transport whose drain answers after an event already arrived.
class FakeTransport implements Transport {
  listeners = new Listeners();
  order: string[] = [];
  constructor(private pending: unknown) {}
  async call(name: string): Promise<unknown> {
    this.order.push(`call ${name}`);
    this.listeners.dispatch('deep-link', [{ kind: 'import', value: 'live' }]);
    return this.pending;
  }
  on(event: string, cb: EventCallback) {
    this.order.push(`on ${event}`);
    return this.listeners.add(event, cb);
  }
  async ready() {}
  startDrag() {}
}

describe('deepLink store', () => {
  beforeEach(() => setActivePinia(createPinia()));

  it('subscribes before draining and keeps each link once', async () => {
    const t = new FakeTransport([
      { kind: 'add', value: 'acme' },
      { kind: 'import', value: 'live' },
      { kind: 'bogus' },
    ]);
    setTransport(t);
    const store = useDeepLinkStore();
    await store.start();
    expect(t.order).toEqual(['on deep-link', 'call ConsumePendingDeepLinks']);
    expect(store.queue).toEqual([
      { kind: 'import', value: 'live' },
      { kind: 'add', value: 'acme' },
    ]);
  });

  it('treats a drain that is not a list as empty', async () => {
    setTransport(new FakeTransport({ not: 'a list' }));
    const store = useDeepLinkStore();
    await store.start();
    expect(store.queue).toEqual([{ kind: 'import', value: 'live' }]);
  });
});
